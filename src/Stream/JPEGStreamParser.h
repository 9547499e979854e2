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
    // (implementation fields)
};
