#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <span>
#include <memory>

class QAbstractSocket;
class QTimer;

// Reads one HTTP/1.x response from its bytes as they arrive, in pieces of any size: the status
// line and headers, then the body without its chunked framing. The body bytes of each `feed` go
// out in one call, as the spans between the framing (views of the bytes fed, valid during the
// call). Interim answers ("100 Continue") are skipped, a handful at most.
class HttpResponseReader {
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
    };
    // Returns false to stop reading (a redirect or an error status).
    using HeadCallback = std::function<bool(const Head& head)>;
    using BodyCallback = std::function<void(std::span<const QByteArrayView> body)>;

    HttpResponseReader(HeadCallback onHead, BodyCallback onBody);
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
    QByteArray m_pending;   // head bytes, or an unfinished chunk-size line
    qsizetype m_scanned = 0; // of the head bytes, those searched for its end already
    qint64 m_remaining = 0; // of the body (Length) or of the current chunk (Chunked)
    int m_interimAnswers = 0;
};

// One endless HTTP/1.1 GET (an MJPEG stream) read straight from its socket on the thread that
// owns it: body bytes go to the callback as they come off the socket, without the hop through
// the network manager's own thread and its buffers. Follows redirects (up to five; never from
// https to http, and credentials stay with the server they were meant for) and ends once,
// through `onEnd`, unless `abort` came first. Every wait ends: the answer's head must be complete
// within the head timeout of each request, and the connection fails once nothing has arrived
// for the idle timeout.
class HttpStream : public QObject {
public:
    struct End {
        enum class Kind {
            Finished,       // the body ended: its length was reached, the last chunk came or the server closed
            HttpStatus,     // a final status outside 200-299; `status` holds it
            Idle,           // nothing arrived for the idle timeout
            TimedOut,       // the answer's head was not complete within the head timeout
            InvalidAddress, // not an http or https address
            Network,        // the connection failed; `detail` is the socket's own sentence
            Protocol,       // the answer is not HTTP
            TooManyRedirects,
            InsecureRedirect,
            UnsendableHeader, // a header value holds a line break or another control character
        };
        Kind kind;
        int status = 0;
        QString detail;
    };
    using BodyCallback = HttpResponseReader::BodyCallback;
    using EndCallback = std::function<void(const End& end)>;
    struct Timeouts {
        std::chrono::milliseconds idle; // without any byte
        std::chrono::milliseconds head; // from a request to the end of its answer's head
    };

    HttpStream(const QNetworkRequest& request, Timeouts timeouts, BodyCallback onBody, EndCallback onEnd,
               QObject* parent = nullptr);
    ~HttpStream() override;

    void start();
    // Closes the connection; nothing is reported after it.
    void abort();
    // How much one read takes from the socket at most, and so how much body one callback brings;
    // bounded to [kMinReadSize, kMaxReadSize]. kDefaultReadSize until set.
    void setReadSize(qsizetype bytes);
    static constexpr qsizetype kDefaultReadSize = 512 * 1024;
    static constexpr qsizetype kMinReadSize = 64 * 1024;
    static constexpr qsizetype kMaxReadSize = 8 * 1024 * 1024;

    // The request line and headers sent for `url`.
    static QByteArray requestHead(const QUrl& url, const QList<QPair<QByteArray, QByteArray>>& headers);

private:
    void connectTo(const QUrl& url);
    void onConnected();
    void onReadable();
    void onSocketError();
    void onDisconnected();
    void checkTimeouts();
    bool takeHead(const HttpResponseReader::Head& head); // false when the body is not wanted
    void finish(End end);
    void closeSocket();

    QList<QPair<QByteArray, QByteArray>> m_headers; // what is sent to the current server
    QUrl m_url;
    const Timeouts m_timeouts;
    BodyCallback m_onBody;
    EndCallback m_onEnd;

    QPointer<QAbstractSocket> m_socket;
    std::unique_ptr<HttpResponseReader> m_reader;
    QTimer* m_timeoutCheck = nullptr;
    QElapsedTimer m_sinceActivity;
    QElapsedTimer m_sinceRequest;
    bool m_received = false; // any byte of the current request's answer
    QByteArray m_buffer; // read buffer; keeps its capacity
    qsizetype m_readSize = kDefaultReadSize;
    QUrl m_redirect;     // where the current answer points
    int m_redirects = 0;
    bool m_ended = false;
};
