#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <span>

// Reads one HTTP/1.x response from its bytes as they arrive, in pieces of any size: the status
// line and headers, then the body without its chunked framing. The body bytes of each `feed` go
// out in one call, as the spans between the framing (views of the bytes fed, valid during the
// call). Interim answers ("100 Continue") are skipped, a handful at most.
class HTTPResponseReader {
public:
    enum class State {
        Head,     // waiting for the rest of the head
        Body,     // reading the body
        Complete, // the body ended: its length was reached or the last chunk came
        Broken,   // not HTTP, a head over 64 KiB, too many interim answers, or broken chunked framing
        Stopped,  // the head callback declined the body
    };
    struct Head {
        int status = 0;
        QByteArray location;
        QByteArray contentType; // as sent, parameters and all
    };
    // Returns false to stop reading (a redirect or an error status).
    using HeadCallback = std::function<bool(const Head& head)>;
    using BodyCallback = std::function<void(std::span<const QByteArrayView> body)>;

    HTTPResponseReader(HeadCallback onHead, BodyCallback onBody);
    State feed(const char* data, qsizetype size);
    State state() const { return m_state; }

    static constexpr qsizetype kMaxHeadSize = 64 * 1024;
    static constexpr int kMaxInterimAnswers = 5;

private:
    enum class Framing { Length, Chunked, Close };
    enum class ChunkStage { Size, Data, DataEnd };

    void readHead();
    void readBody(const char* data, qsizetype size);

    HeadCallback m_onHead;
    BodyCallback m_onBody;
    State m_state = State::Head;
    Framing m_framing = Framing::Close;
    ChunkStage m_chunkStage = ChunkStage::Size;
    QByteArray m_pending;    // head bytes, or an unfinished chunk-size line
    qsizetype m_scanned = 0; // of the head bytes, those searched for its end already
    qint64 m_remaining = 0;  // of the body (Length) or of the current chunk (Chunked)
    int m_interimAnswers = 0;
};
