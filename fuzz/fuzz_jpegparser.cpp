// Arbitrary bytes in arbitrary chunks through the parser, the assembler and the decoder.
// Input layout: byte 0 picks how many chunk sizes follow (1-8), then those sizes, then the stream.
#include "ChunkedInput.h"
#include "Decode/Decoder.h"
#include "Decode/DecoderPool.h"
#include "Stream/FrameAssembler.h"
#include "Stream/JPEGStreamParser.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kBudget = 24;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The cutting rules followed literally, byte by byte, on the whole stream at once: the reference the
// optimised parser must agree with (inputs here are far too small to reach its work budget).
QList<QByteArray> reference(const uint8_t* b, qsizetype n)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    for (;;) {
        qsizetype start = -1;
        for (qsizetype i = from; i + 2 < n; ++i) {
            if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) {
                start = i;
                break;
            }
        }
        if (start < 0)
            return out;
        qsizetype pos = start + 2;
        bool scan = false;
        enum { More, End, Invalid } result = More;
        qsizetype end = 0;
        while (result == More) {
            if (scan) {
                if (pos + 1 >= n)
                    break;
                if (b[pos] != 0xFF) {
                    ++pos;
                } else if (b[pos + 1] == 0x00 || (b[pos + 1] >= 0xD0 && b[pos + 1] <= 0xD7)) {
                    pos += 2;
                } else if (b[pos + 1] == 0xFF) {
                    ++pos;
                } else {
                    scan = false;
                }
                continue;
            }
            if (pos + 1 >= n)
                break;
            if (b[pos] != 0xFF) {
                result = Invalid;
                break;
            }
            qsizetype m = pos + 1;
            while (m < n && b[m] == 0xFF)
                ++m;
            if (m >= n)
                break;
            const uint8_t marker = b[m];
            if (marker == 0x00 || marker == 0xD8) {
                result = Invalid;
            } else if (marker == 0xD9) {
                result = End;
                end = m + 1;
            } else if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                pos = m + 1;
            } else {
                if (m + 2 >= n)
                    break;
                const qsizetype length = b[m + 1] << 8 | b[m + 2];
                if (length < 2) {
                    result = Invalid;
                } else if (m + 1 + length > n) {
                    break;
                } else {
                    pos = m + 1 + length;
                    scan = marker == 0xDA;
                }
            }
        }
        if (result == More)
            return out;
        if (result == End) {
            out.append(QByteArray(reinterpret_cast<const char*>(b + start), end - start));
            from = end;
        } else {
            from = start + 1;
        }
    }
}

// Decoders stay in the pool from one picture and one input to the next, as in a running stream.
const DecoderPool::Use keepDecoders(std::make_shared<DecoderPool>());

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto input = ChunkedInput::read(data, size);
    if (!input)
        return 0;
    const std::vector<qsizetype>& sizes = input->sizes;
    const char* const stream = input->stream;
    const qsizetype length = input->length;

    JPEGStreamParser whole;
    const QList<QByteArray> expected = whole.feed(stream, length);
    check(expected == reference(reinterpret_cast<const uint8_t*>(stream), length));

    JPEGStreamParser parser;
    FrameAssembler assembler(keepDecoders.pool(), kBudget, [](const Picture& picture) {
        const QImage& image = picture.image;
        check(!image.isNull());
        check(image.width() >= 1 && image.width() <= kBudget && image.height() >= 1 &&
              image.height() <= kBudget);
    });
    JPEGStreamParser viewer; // the same chunks, handed out as views newest first
    QList<QByteArray> images;
    qsizetype at = 0;
    for (size_t i = 0; at < length; ++i) {
        const qsizetype chunk = std::min(sizes[i % sizes.size()], length - at);
        const QList<QByteArray> found = parser.feed(stream + at, chunk);
        // The viewer takes the chunk in up to four pieces, cut at the next sizes, as a chunked body
        // comes between its framing.
        std::vector<QByteArrayView> pieces;
        for (qsizetype used = 0; used < chunk;) {
            const qsizetype rest = chunk - used;
            const qsizetype piece =
                pieces.size() == 3 ? rest : std::min(sizes[(i + 1 + pieces.size()) % sizes.size()], rest);
            pieces.emplace_back(stream + at + used, piece);
            used += piece;
        }
        QList<QByteArray> viewed;
        viewer.feedNewestFirst(pieces, [&viewed](const QByteArray& image) {
            viewed.prepend(QByteArray(image.constData(), image.size()));
            return false;
        });
        check(viewed == found);
        for (const QByteArray& image : found) {
            check(image.size() >= 4);
            check(uint8_t(image[0]) == 0xFF && uint8_t(image[1]) == 0xD8);
            check(uint8_t(image.back()) == 0xD9 && uint8_t(image[image.size() - 2]) == 0xFF);
        }
        images += found;
        check(parser.bufferedBytes() <= JPEGStreamParser::kMaxBuffered + chunk);
        check(viewer.bufferedBytes() <= JPEGStreamParser::kMaxBuffered + chunk);
        assembler.feed(stream + at, chunk);
        at += chunk;
    }
    // However the stream is cut, the same images come out.
    check(images == expected);

    // The snapshot path: the whole input as one picture, within a budget and without one.
    if (length >= 2 && uint8_t(stream[0]) == 0xFF && uint8_t(stream[1]) == 0xD8) {
        const QByteArray picture(stream, length);
        const QImage small = keepDecoders.decode(picture, kBudget);
        check(small.isNull() || (small.width() <= kBudget && small.height() <= kBudget));
        keepDecoders.decode(picture, std::nullopt);
    }
    return 0;
}
