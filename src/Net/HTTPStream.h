#pragma once

#include "Net/HTTPResponseReader.h"
#include "Net/RequestPolicy.h"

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
#include <memory>
#include <optional>
#include <span>

class QAbstractSocket;
class QTimer;

// One endless HTTP/1.1 GET (an MJPEG stream) read straight from its socket on the thread that
// owns it: body bytes go to the callback as they come off the socket, without the hop through
// the network manager's own thread and its buffers. Keeps the request policy (redirects,
// credentials, header values) and ends once, through `onEnd`, unless `abort` came first. Every
// wait ends: the answer's head must be complete within the head timeout of each request, and the
// connection fails once nothing has arrived for the idle timeout.
class HTTPStream : public QObject {
public:
    using BodyCallback = HTTPResponseReader::BodyCallback;
    // With no failure when the body ended: its length was reached, the last chunk came or the
    // server closed the connection. A final status outside 200-299 is an HTTPStatus failure.
    using EndCallback = std::function<void(const std::optional<RequestFailure>& failure)>;
    struct Timeouts {
        std::chrono::milliseconds idle; // without any byte
        std::chrono::milliseconds head; // from a request to the end of its answer's head
    };

    HTTPStream(const QNetworkRequest& request, Timeouts timeouts, BodyCallback onBody, EndCallback onEnd,
               QObject* parent = nullptr);
    ~HTTPStream() override;

    void start();
    // Closes the connection; nothing is reported after it.
    void abort();
    // How much one read takes from the socket at most, and so how much body one callback brings;
    // bounded to [kMinReadSize, kMaxReadSize]. kDefaultReadSize until set.
    void setReadSize(qsizetype bytes);
    static constexpr qsizetype kDefaultReadSize = 512 * 1024;
    static constexpr qsizetype kMinReadSize = 64 * 1024;
    static constexpr qsizetype kMaxReadSize = 8 * 1024 * 1024;

    // The content type of the answer whose body is read (empty before it, or when it named none).
    const QByteArray& contentType() const { return m_contentType; }

    // The request line and headers sent for `url`.
    static QByteArray requestHead(const QUrl& url, const RequestPolicy::Headers& headers);

private:
    void connectTo(const RequestPolicy::Step& step);
    void onConnected();
    void onReadable();
    void onSocketError();
    void onDisconnected();
    void checkTimeouts();
    bool takeHead(const HTTPResponseReader::Head& head); // false when the body is not wanted
    void finish(std::optional<RequestFailure> failure);
    void closeSocket();

    const QNetworkRequest m_request;
    const RequestPolicy m_policy;
    RequestPolicy::Step m_step; // what goes to the current server
    const Timeouts m_timeouts;
    BodyCallback m_onBody;
    EndCallback m_onEnd;

    QPointer<QAbstractSocket> m_socket;
    std::unique_ptr<HTTPResponseReader> m_reader;
    QTimer* m_timeoutCheck = nullptr;
    QElapsedTimer m_sinceActivity;
    QElapsedTimer m_sinceRequest;
    bool m_received = false; // any byte of the current request's answer
    QByteArray m_buffer;     // read buffer; keeps its capacity
    qsizetype m_readSize = kDefaultReadSize;
    std::optional<RequestPolicy::Step> m_redirect; // where the current answer points
    QByteArray m_contentType;
    int m_redirects = 0;
    bool m_ended = false;
};
