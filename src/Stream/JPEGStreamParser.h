#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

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

    qsizetype bufferedBytes() const;

private:
    enum class Step { End, NeedMore, Invalid };

    // Follows the marker structure of the image being read over bytes[0, count) from pos;
    // pos and inScan carry the place across calls. On End, end is the index past FF D9.
    static Step advance(const uchar* bytes, qsizetype count, qsizetype& pos, bool& inScan, qsizetype& end);
    // The first FF D8 FF at or after from, or -1.
    static qsizetype findStart(const uchar* bytes, qsizetype count, qsizetype from);

    QByteArray m_buffer;
    std::optional<qsizetype> m_start; // the image being followed, absent while searching
    qsizetype m_pos = 0;
    bool m_inScan = false;
};
