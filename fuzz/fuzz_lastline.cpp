// Arbitrary bytes as a child's standard error, cut into arbitrary reads: the last line never
// crashes, never holds a line break or more than its bound, and is the same however the bytes are
// cut (a line or a character cut between two reads is joined).
#include "ChunkedInput.h"
#include "Stream/LastLine.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QString lastLine(const char* data, qsizetype length, const std::vector<qsizetype>& sizes)
{
    LastLine last;
    qsizetype at = 0;
    for (size_t i = 0; at < length; ++i) {
        const qsizetype size = std::min(sizes[i % sizes.size()], length - at);
        last.update(QByteArrayView(data + at, size));
        at += size;
    }
    last.finish();
    return last.text();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto input = ChunkedInput::read(data, size);
    if (!input)
        return 0;
    const QString whole = lastLine(input->stream, input->length, {input->length + 1});
    const QString cut = lastLine(input->stream, input->length, input->sizes);
    check(cut == whole);
    check(whole.size() <= LastLine::kMaxLength);
    for (const QChar c : whole)
        check(c != u'\n' && c != u'\r' && c != u'\v' && c != u'\f' && c != u'\u0085' && c != u'\u2028' &&
              c != u'\u2029');
    return 0;
}
