// Arbitrary bytes as a camera server's answer, cut into arbitrary reads: the reader never crashes,
// never gives more body than it was given, gives the same body and ends the same way however the
// answer is cut, and gives nothing once it has ended.
#include "ChunkedInput.h"
#include "Net/HTTPResponseReader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool ended(HTTPResponseReader::State state)
{
    return state != HTTPResponseReader::State::Head && state != HTTPResponseReader::State::Body;
}

struct Result {
    QByteArray body;
    HTTPResponseReader::State state;
};

Result read(const char* data, qsizetype length, const std::vector<qsizetype>& sizes)
{
    Result result{{}, HTTPResponseReader::State::Head};
    HTTPResponseReader reader([](const HTTPResponseReader::Head& head) { return head.status < 300; },
                              [&result](std::span<const QByteArrayView> body) {
                                  check(!body.empty());
                                  for (const QByteArrayView span : body) {
                                      check(!span.isEmpty());
                                      result.body.append(span);
                                  }
                              });
    qsizetype at = 0;
    for (size_t i = 0; at < length; ++i) {
        const qsizetype chunk = std::min(sizes[i % sizes.size()], length - at);
        const QByteArray piece(data + at, chunk); // its own buffer, so ASan sees any overread
        const qsizetype before = result.body.size();
        const bool wasEnded = ended(reader.state());
        result.state = reader.feed(piece.constData(), piece.size());
        check(result.state == reader.state());
        check(!wasEnded || (result.body.size() == before && result.state == reader.state()));
        check(result.body.size() - before <= chunk);
        at += chunk;
    }
    result.state = reader.state();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto input = ChunkedInput::read(data, size);
    if (!input)
        return 0;
    const std::vector<qsizetype>& sizes = input->sizes;
    const char* const answer = input->stream;
    const qsizetype length = input->length;

    const Result whole = read(answer, length, {length > 0 ? length : 1});
    check(whole.body.size() <= length);
    const Result cut = read(answer, length, sizes);
    check(cut.body == whole.body);
    check(cut.state == whole.state);
    return 0;
}
