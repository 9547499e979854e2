#include "Stream/JPEGStreamParser.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uchar kMarker = 0xFF;

const uchar* findByte(const uchar* from, const uchar* to, uchar value)
{
    return static_cast<const uchar*>(std::memchr(from, value, size_t(to - from)));
}

} // namespace

qsizetype JPEGStreamParser::findStart(const uchar* bytes, qsizetype count, qsizetype from)
{
    // Only indices with two bytes after them can hold the whole FF D8 FF signature.
    if (count - from < 3)
        return -1;
    const uchar* const last = bytes + count - 2;
    const uchar* p = bytes + from;
    while (p < last) {
        p = findByte(p, last, kMarker);
        if (!p)
            return -1;
        if (p[1] == 0xD8 && p[2] == kMarker)
            return p - bytes;
        ++p;
    }
    return -1;
}

JPEGStreamParser::Step JPEGStreamParser::advance(const uchar* bytes, qsizetype count, qsizetype& pos,
                                                 bool& inScan, qsizetype& end)
{
    for (;;) {
        if (inScan) {
            // Entropy-coded data: only an 0xFF can start something; 0xFF followed by a stuffed zero
            // or a restart marker belongs to the data.
            while (pos + 1 < count) {
                const uchar* hit = findByte(bytes + pos, bytes + count - 1, kMarker);
                if (!hit) {
                    pos = count - 1;
                    return Step::NeedMore;
                }
                pos = hit - bytes;
                const uchar next = bytes[pos + 1];
                if (next == 0x00 || (next & 0xF8) == 0xD0) {
                    pos += 2;
                } else if (next == kMarker) {
                    pos += 1; // fill byte: the next 0xFF may open the marker
                } else {
                    inScan = false;
                    break;
                }
            }
            if (inScan)
                return Step::NeedMore;
        }

        if (pos + 1 >= count)
            return Step::NeedMore;
        if (bytes[pos] != kMarker)
            return Step::Invalid;
        qsizetype m = pos + 1;
        while (m < count && bytes[m] == kMarker)
            ++m;
        if (m >= count) {
            // Resume on the run's last 0xFF: the fill bytes before it need no second look, and a
            // long run arriving in small chunks costs no more than one pass.
            pos = m - 1;
            return Step::NeedMore;
        }
        const uchar marker = bytes[m];
        if (marker == 0x00 || marker == 0xD8)
            return Step::Invalid;
        if (marker == 0xD9) {
            end = m + 1;
            return Step::End;
        }
        if (marker == 0x01 || (marker & 0xF8) == 0xD0) {
            pos = m + 1;
            continue;
        }
        if (m + 2 >= count)
            return Step::NeedMore;
        const qsizetype length = (qsizetype(bytes[m + 1]) << 8) | bytes[m + 2];
        if (length < 2)
            return Step::Invalid;
        const qsizetype segmentEnd = m + 1 + length;
        if (segmentEnd > count)
            return Step::NeedMore;
        pos = segmentEnd;
        inScan = marker == 0xDA;
    }
}

QList<QByteArray> JPEGStreamParser::feed(const QByteArray& data)
{
    return feed(data.constData(), data.size());
}

void JPEGStreamParser::append(QByteArrayView piece)
{
    if (piece.isEmpty())
        return;
    if (piece.size() > m_capacity - m_size) {
        // Grown by at least half, so a stream of growing chunks moves its bytes a bounded number of times.
        const qsizetype wanted =
            std::max({m_size + piece.size(), m_capacity + m_capacity / 2, qsizetype(64 * 1024)});
        std::unique_ptr<uchar[]> grown(new uchar[size_t(wanted)]);
        if (m_size > 0)
            std::memcpy(grown.get(), m_data.get(), size_t(m_size));
        m_data = std::move(grown);
        m_capacity = wanted;
    }
    std::memcpy(m_data.get() + m_size, piece.data(), size_t(piece.size()));
    m_size += piece.size();
}

void JPEGStreamParser::release()
{
    m_data.reset();
    m_size = 0;
    m_capacity = 0;
}

// The longest end of bytes[0, count) that begins an image signature (FF, or FF D8): all of the
// unmatched rest that a later chunk could still complete.
qsizetype JPEGStreamParser::signatureHead(const uchar* bytes, qsizetype count)
{
    if (count >= 2 && bytes[count - 2] == kMarker && bytes[count - 1] == 0xD8)
        return 2;
    return count >= 1 && bytes[count - 1] == kMarker ? 1 : 0;
}

qsizetype JPEGStreamParser::walk(const uchar* bytes, qsizetype count, const uchar* base, Ranges& ranges)
{
    qsizetype cut = 0;
    qsizetype from = m_pos;
    bool searching = !m_start.has_value();
    // An abandoned image is searched again from its second byte, and every start found inside it is
    // followed anew. Ordinary streams cost about one pass; starts nested on purpose so that each one
    // walks the same megabytes again would cost one pass per start. Past this budget an abandoned
    // image is skipped up to where its walk failed.
    const qsizetype workLimit = 8 * count + 4 * 1024 * 1024;
    qsizetype work = 0;
    for (;;) {
        if (searching) {
            const qsizetype found = findStart(bytes, count, from);
            work += (found < 0 ? count : found) - from;
            if (found < 0) {
                // Nothing to follow: keep only the head of a signature split by the chunking.
                cut = std::max(from, count - signatureHead(bytes, count));
                m_pos = cut;
                break;
            }
            m_start = found;
            m_pos = found + 2;
            m_inScan = false;
        }
        qsizetype end = 0;
        const qsizetype walkedFrom = m_pos;
        const Step step = advance(bytes, count, m_pos, m_inScan, end);
        work += (step == Step::End ? end : m_pos) - walkedFrom + 1;
        if (step == Step::NeedMore) {
            cut = *m_start;
            break;
        }
        if (step == Step::End) {
            ranges.append({base, *m_start, end});
            from = end;
        } else if (work <= workLimit) {
            from = *m_start + 1; // a start inside the abandoned image is still found
        } else {
            from = std::max(*m_start + 1, m_pos);
        }
        m_start.reset();
        m_inScan = false;
        searching = true;
    }
    return cut;
}

qsizetype JPEGStreamParser::scan(std::span<const QByteArrayView> chunk, Ranges& ranges)
{
    // Bytes before `live` in the buffer are done with, but images found there may still be handed
    // out: nothing moves until the chunk is through. A piece that finds no unfinished image before
    // it is walked where it lies and only its unfinished end is copied; the rest go into the buffer.
    qsizetype live = 0;
    for (const QByteArrayView piece : chunk) {
        if (piece.isEmpty())
            continue;
        if (live == m_size) {
            const auto* bytes = reinterpret_cast<const uchar*>(piece.data());
            m_pos = 0;
            const qsizetype cut = walk(bytes, piece.size(), bytes, ranges);
            append(piece.sliced(cut));
            m_pos += live - cut;
            if (m_start)
                *m_start += live - cut;
        } else {
            append(piece);
            live = walk(buffer(), m_size, nullptr, ranges);
        }
    }
    if (!ranges.isEmpty())
        m_newestImageSize = ranges.back().last - ranges.back().first;
    return live;
}

void JPEGStreamParser::compact(qsizetype cut)
{
    if (cut > 0) {
        // Usually no more than the start of the next image is left to move.
        m_size -= cut;
        if (m_size > 0)
            std::memmove(m_data.get(), m_data.get() + cut, size_t(m_size));
        m_pos -= cut;
        if (m_start)
            *m_start -= cut;
    }

    if (m_size > kMaxBuffered) {
        release();
        m_start.reset();
        m_pos = 0;
        m_inScan = false;
    } else if (m_capacity > 4 * 1024 * 1024 && m_size < m_capacity / 8) {
        // An earlier huge image need not keep its memory.
        std::unique_ptr<uchar[]> smaller(m_size > 0 ? new uchar[size_t(m_size)] : nullptr);
        if (m_size > 0)
            std::memcpy(smaller.get(), m_data.get(), size_t(m_size));
        m_data = std::move(smaller);
        m_capacity = m_size;
    }
}

QList<QByteArray> JPEGStreamParser::feed(const char* data, qsizetype size)
{
    QList<QByteArray> images;
    if (size <= 0)
        return images;
    Ranges ranges;
    const QByteArrayView piece(data, size);
    const qsizetype cut = scan({&piece, 1}, ranges);
    images.reserve(ranges.size());
    for (const Range& range : ranges)
        images.append(
            QByteArray(reinterpret_cast<const char*>(range.base ? range.base : buffer()) + range.first,
                       range.last - range.first));
    compact(cut);
    return images;
}

void JPEGStreamParser::feedNewestFirst(const char* data, qsizetype size, const Visitor& visit)
{
    const QByteArrayView piece(data, size);
    feedNewestFirst({&piece, 1}, visit);
}

void JPEGStreamParser::feedNewestFirst(std::span<const QByteArrayView> chunk, const Visitor& visit)
{
    qsizetype size = 0;
    for (const QByteArrayView piece : chunk)
        size += piece.size();
    if (size <= 0)
        return;
    Ranges ranges;
    const qsizetype cut = scan(chunk, ranges);
    for (auto it = ranges.crbegin(); it != ranges.crend(); ++it) {
        // A view of the buffer, not a copy: it is not touched until this call returns.
        const QByteArray image = QByteArray::fromRawData(
            reinterpret_cast<const char*>(it->base ? it->base : buffer()) + it->first, it->last - it->first);
        if (visit(image))
            break;
    }
    compact(cut);
}

qsizetype JPEGStreamParser::bufferedBytes() const { return m_size; }
