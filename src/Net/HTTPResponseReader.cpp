#include "Net/HTTPResponseReader.h"

#include <QList>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr qsizetype kMaxChunkLine = 1024;

// The header block ends at the first empty line; servers that end lines with a bare LF are read too.
qsizetype headEnd(const QByteArray& data, qsizetype from, qsizetype* length)
{
    for (qsizetype i = data.indexOf('\n', from); i >= 0; i = data.indexOf('\n', i + 1)) {
        if (i + 1 < data.size() && data[i + 1] == '\n') {
            *length = i + 2;
            return i;
        }
        if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
            *length = i + 3;
            return i;
        }
    }
    return -1;
}

// "HTTP/1.1 200 OK" -> 200; -1 when the line is not a status line.
int statusCode(const QByteArray& line)
{
    if (!line.startsWith("HTTP/"))
        return -1;
    const qsizetype space = line.indexOf(' ');
    if (space < 0 || space + 4 > line.size())
        return -1;
    int code = 0;
    for (qsizetype i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return -1;
        code = code * 10 + (line[i] - '0');
    }
    if (space + 4 < line.size() && line[space + 4] != ' ' && line[space + 4] != '\r')
        return -1;
    return code >= 100 ? code : -1;
}

} // namespace

HTTPResponseReader::HTTPResponseReader(HeadCallback onHead, BodyCallback onBody)
    : m_onHead(std::move(onHead))
    , m_onBody(std::move(onBody))
{
}

HTTPResponseReader::State HTTPResponseReader::feed(const char* data, qsizetype size)
{
    if (m_state == State::Head) {
        m_pending.append(data, size);
        readHead();
        if (m_state == State::Body && !m_pending.isEmpty()) {
            // Bytes that came with the head: the first of the body.
            QByteArray rest;
            rest.swap(m_pending);
            readBody(rest.constData(), rest.size());
        }
    } else if (m_state == State::Body) {
        readBody(data, size);
    }
    return m_state;
}

void HTTPResponseReader::readHead()
{
    while (m_state == State::Head) {
        qsizetype length = 0;
        const qsizetype end = headEnd(m_pending, m_scanned, &length);
        // The same limit whether the head arrives whole or in pieces: a head is too large once
        // more than kMaxHeadSize of its bytes came without its last one.
        if (end < 0) {
            if (m_pending.size() > kMaxHeadSize)
                m_state = State::Broken;
            // A head trickling in is searched once: the next search starts near the end of this one.
            m_scanned = std::max<qsizetype>(0, m_pending.size() - 3);
            return; // more to come
        }
        m_scanned = 0;
        if (length - 1 > kMaxHeadSize) {
            m_state = State::Broken;
            return;
        }
        const QList<QByteArray> lines = m_pending.left(end).split('\n');
        Head head;
        head.status = statusCode(lines.first().trimmed());
        if (head.status < 0) {
            m_state = State::Broken;
            return;
        }
        QByteArray transferEncoding;
        QByteArray contentLength;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "transfer-encoding")
                transferEncoding = value.toLower();
            else if (name == "content-length")
                contentLength = value;
            else if (name == "location")
                head.location = value;
            else if (name == "content-type")
                head.contentType = value;
        }
        m_pending.remove(0, length);
        if (head.status < 200 && head.status != 101) {
            // An interim answer ("100 Continue"); the real one follows, unless the server only
            // stalls with them.
            if (++m_interimAnswers > kMaxInterimAnswers) {
                m_state = State::Broken;
                return;
            }
            continue;
        }
        if (!m_onHead(head)) {
            m_state = State::Stopped;
            return;
        }
        m_state = State::Body;
        if (transferEncoding.endsWith("chunked")) {
            m_framing = Framing::Chunked;
            m_chunkStage = ChunkStage::Size;
        } else {
            bool ok = false;
            const qint64 declared = contentLength.toLongLong(&ok);
            m_framing = ok && declared >= 0 ? Framing::Length : Framing::Close;
            m_remaining = declared;
        }
        if (head.status == 204 || head.status == 205 || (m_framing == Framing::Length && m_remaining == 0))
            m_state = State::Complete;
    }
}

void HTTPResponseReader::readBody(const char* data, qsizetype size)
{
    if (m_framing == Framing::Close) {
        const QByteArrayView piece(data, size);
        m_onBody({&piece, 1});
        return;
    }
    if (m_framing == Framing::Length) {
        const auto used = qsizetype(std::min<qint64>(size, m_remaining));
        m_remaining -= used;
        if (m_remaining == 0)
            m_state = State::Complete;
        if (used > 0) {
            const QByteArrayView piece(data, used);
            m_onBody({&piece, 1});
        }
        return;
    }

    // Chunked: the data of every chunk goes on as a span of the bytes read, the framing between them left
    // out.
    QVarLengthArray<QByteArrayView, 8> pieces;
    qsizetype i = 0;
    while (i < size && m_state == State::Body) {
        switch (m_chunkStage) {
        case ChunkStage::Size: {
            const auto* newline = static_cast<const char*>(std::memchr(data + i, '\n', size_t(size - i)));
            const qsizetype stop = newline ? newline - data : size;
            m_pending.append(data + i, stop - i);
            i = stop;
            if (m_pending.size() > kMaxChunkLine) {
                m_state = State::Broken;
                break;
            }
            if (!newline)
                break;
            ++i; // past the LF
            QByteArray line = m_pending;
            m_pending.clear();
            const qsizetype extension = line.indexOf(';');
            if (extension >= 0)
                line.truncate(extension);
            line = line.trimmed();
            bool ok = false;
            const qint64 chunk = line.toLongLong(&ok, 16);
            if (!ok || chunk < 0 || line.size() > 15) {
                m_state = State::Broken;
                break;
            }
            if (chunk == 0) {
                m_state = State::Complete; // trailers and the last line are of no interest
                break;
            }
            m_remaining = chunk;
            m_chunkStage = ChunkStage::Data;
            break;
        }
        case ChunkStage::Data: {
            const auto used = qsizetype(std::min<qint64>(size - i, m_remaining));
            pieces.append(QByteArrayView(data + i, used));
            i += used;
            m_remaining -= used;
            if (m_remaining == 0)
                m_chunkStage = ChunkStage::DataEnd;
            break;
        }
        case ChunkStage::DataEnd:
            if (data[i] == '\r') {
                ++i;
            } else if (data[i] == '\n') {
                ++i;
                m_chunkStage = ChunkStage::Size;
            } else {
                m_state = State::Broken;
            }
            break;
        }
    }
    if (!pieces.isEmpty())
        m_onBody({pieces.constData(), size_t(pieces.size())});
}
