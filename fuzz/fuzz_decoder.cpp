// Arbitrary JPEG bytes through the decoder at changing budgets: several pictures of different sizes
// in one input, all through the one thread's caches (the plane decoder, the plane filter's layouts,
// the picture pool), as a camera whose pictures change size, or snapshot cameras sharing a thread,
// send them. Each picture decoded after the others must come out as it did in its own turn, so a
// cache that serves one size's layout to another shows even where the wrong read stays inside a
// padded plane.
//
// Input layout: byte 0 picks how many pictures follow (1-4). Each picture has five bytes: its
// budget (two bytes, big-endian: 0 for none, else 1 to 2048 from the low eleven bits; the top
// three bits pick one of the eight turns), a change of its frame size (low nibble: width, high
// nibble: height, each 8 for none, else that minus 8 pixels) and its length (two bytes,
// big-endian; the last picture takes the rest whatever it says). The pictures' bytes follow one
// after the other. A turned picture has the upright one's sides, swapped for a quarter turn, or
// one pixel less where the turn keeps a side even.
#include "Decode/Decoder.h"
#include "Decode/DecoderPool.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Moves the frame size in the first frame header (SOF0-SOF15 but DHT, JPG and DAC) by the deltas.
void resize(QByteArray& jpeg, int dx, int dy)
{
    qsizetype i = 2;
    while (i + 9 <= jpeg.size()) {
        if (uint8_t(jpeg[i]) != 0xFF)
            return;
        const uint8_t marker = uint8_t(jpeg[i + 1]);
        if (marker == 0xDA || marker == 0xD9)
            return;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            const auto field = [&](qsizetype at, int delta) {
                const int value =
                    std::clamp((uint8_t(jpeg[at]) << 8 | uint8_t(jpeg[at + 1])) + delta, 1, 0xFFFF);
                jpeg[at] = char(value >> 8);
                jpeg[at + 1] = char(value & 0xFF);
            };
            field(i + 5, dy);
            field(i + 7, dx);
            return;
        }
        i += 2 + (uint8_t(jpeg[i + 2]) << 8 | uint8_t(jpeg[i + 3]));
    }
}

struct Picture {
    QByteArray bytes;
    std::optional<int> budget;
    PictureTurn turn;
};

// Decoders stay in the pool from one picture and one input to the next, as in a running stream.
const DecoderPool::Use keepDecoders(std::make_shared<DecoderPool>());

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t count = data[0] % 4 + 1;
    const size_t head = 1 + 5 * count;
    if (size < head)
        return 0;
    std::vector<Picture> pictures;
    size_t at = head;
    for (size_t p = 0; p < count; ++p) {
        const uint8_t* fields = data + 1 + 5 * p;
        const int budget = fields[0] << 8 | fields[1];
        const size_t length =
            p + 1 == count ? size - at : std::min<size_t>(size - at, fields[3] << 8 | fields[4]);
        Picture picture{QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(length)),
                        budget == 0 ? std::nullopt : std::optional(1 + (budget - 1) % 2048),
                        PictureTurn::fromCode(uint8_t(fields[0] >> 5))};
        at += length;
        const int dx = (fields[2] & 0x0F) - 8;
        const int dy = (fields[2] >> 4) - 8;
        if (dx != 0 || dy != 0)
            resize(picture.bytes, dx, dy);
        pictures.push_back(std::move(picture));
    }

    std::vector<QImage> first;
    for (const Picture& picture : pictures) {
        QImage image = keepDecoders.decode(picture.bytes, picture.budget, picture.turn);
        if (!image.isNull()) {
            check(image.format() == QImage::Format_RGB32 ||
                  image.format() == QImage::Format_ARGB32_Premultiplied);
            if (picture.budget)
                check(image.width() <= *picture.budget && image.height() <= *picture.budget);
        }
        if (!picture.turn.isIdentity()) {
            const QImage upright = keepDecoders.decode(picture.bytes, picture.budget);
            check(upright.isNull() == image.isNull());
            const QSize expected = picture.turn.turned(upright.size());
            check(std::abs(expected.width() - image.width()) <= 1 &&
                  std::abs(expected.height() - image.height()) <= 1);
        }
        first.push_back(image.copy()); // the pool's buffer goes back for the next picture
    }
    // Again in the other order, so that each picture meets the caches as the others left them.
    for (size_t p = pictures.size(); p-- > 0;) {
        const QImage again = keepDecoders.decode(pictures[p].bytes, pictures[p].budget, pictures[p].turn);
        check(again == first[p]);
    }
    return 0;
}
