#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QVarLengthArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

// Cuts complete JPEG images out of an endless byte stream (a multipart MJPEG body or ffmpeg's
// concatenated images) by following the JPEG marker structure; everything between images is
// skipped. Keeps its place across chunks so no byte is examined twice. Not thread-safe: one
// serial context feeds it.
class JPEGStreamParser {
public:
    static constexpr qsizetype kMaxBuffered = 16 * 1024 * 1024;

    // Appends a chunk and returns the images it completed, oldest first, each from FF D8 to FF D9.
    QList<QByteArray> feed(const QByteArray& data);
    QList<QByteArray> feed(const char* data, qsizetype size);

    // The same without copying: hands the images this chunk completed to visit, newest first, until
    // visit returns true. They are views of the parser's buffer, valid only during visit. The chunk
    // may come in several spans.
    using Visitor = std::function<bool(const QByteArray& image)>;
    void feedNewestFirst(const char* data, qsizetype size, const Visitor& visit);
    void feedNewestFirst(std::span<const QByteArrayView> chunk, const Visitor& visit);

    qsizetype bufferedBytes() const;
    // The size of the newest image found so far, in bytes; 0 before the first.
    qsizetype newestImageSize() const { return m_newestImageSize; }

private:
    enum class Step { End, NeedMore, Invalid };
    // An image found: bytes [first, last) of base, or of the buffer when base is null.
    struct Range {
        const uchar* base;
        qsizetype first;
        qsizetype last;
    };
    using Ranges = QVarLengthArray<Range, 8>;

    // Takes a chunk and finds the images it completes; returns how much of the buffer's front is no
    // longer needed once they have been handed out.
    qsizetype scan(std::span<const QByteArrayView> chunk, Ranges& ranges);
    // Follows images over bytes[0, count) from the kept place; returns where the unfinished rest
    // begins. Images found are recorded with `base`.
    qsizetype walk(const uchar* bytes, qsizetype count, const uchar* base, Ranges& ranges);
    static qsizetype signatureHead(const uchar* bytes, qsizetype count);
    void compact(qsizetype cut);

    // Follows the marker structure of the image being read over bytes[0, count) from pos;
    // pos and inScan carry the place across calls. On End, end is the index past FF D9.
    static Step advance(const uchar* bytes, qsizetype count, qsizetype& pos, bool& inScan, qsizetype& end);
    // The first FF D8 FF at or after from, or -1.
    static qsizetype findStart(const uchar* bytes, qsizetype count, qsizetype from);

    // Bytes kept from earlier chunks and the new chunk behind them. One block, compacted in place,
    // so a stream settles on one allocation instead of mapping fresh memory as it goes.
    const uchar* buffer() const { return m_data.get(); }
    void append(QByteArrayView piece);
    void release();

    std::unique_ptr<uchar[]> m_data;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    std::optional<qsizetype> m_start; // the image being followed, absent while searching
    qsizetype m_pos = 0;
    bool m_inScan = false;
    qsizetype m_newestImageSize = 0;
};
