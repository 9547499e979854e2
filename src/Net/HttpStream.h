#pragma once

#include "Net/HttpResponseReader.h"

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
