#include "Stream/MJPEGConnection.h"

#include "Sources/CameraSource.h"
#include "Stream/Durations.h"
#include "Stream/FrameAssembler.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// How much of the body Qt may hold for us before it stops reading the socket: a slow decoder
// pushes back on the server instead of letting memory grow.
constexpr qint64 kReadBufferSize = 512 * 1024;

std::mutex workersLock;
std::condition_variable workersDone;
int workers = 0;
int windingDown = 0; // cancelled workers whose thread has not ended yet

// Cancelled connections end on their own threads a moment later; an application that quits
// right after stopping its cameras waits (briefly) for them instead of exiting under them.
void waitForCancelledWorkers()
{
    std::unique_lock lock(workersLock);
    workersDone.wait_for(lock, std::chrono::seconds(2), [] { return windingDown == 0; });
}

QString idleMessage()
{
    const auto ms = Durations::current().mjpegIdleTimeout.count();
    const auto seconds = std::max<long long>(1, (ms + 500) / 1000);
    return seconds == 1 ? QStringLiteral("The camera sent nothing for 1 second.")
                        : QStringLiteral("The camera sent nothing for %1 seconds.").arg(seconds);
}

} // namespace

QString httpMessage(int code)
{
    const QString number = QString::number(code);
    switch (code) {
    case 401:
    case 403:
        return QStringLiteral("Not authorized (HTTP ") + number +
               QStringLiteral("). A token or username/password is needed.");
    case 404:
        return QStringLiteral("Address not found (HTTP 404).");
    case 502:
    case 503:
    case 504:
        return QStringLiteral("The server is up but cannot reach the camera (HTTP ") + number +
               QStringLiteral("). Its camera service may have stopped.");
    default:
        return QStringLiteral("The server returned an error (HTTP ") + number + QStringLiteral(").");
    }
}

// State both ends share. `cancelled` is the owner's word; the worker checks it before every report.
struct MJPEGConnection::Shared {
    std::atomic<bool> cancelled{false};
    QObject* worker = nullptr; // main thread only; valid until the cancellation is posted
};

namespace {

// Lives on the connection's thread: owns the network manager, the reply and the assembler.
class MJPEGWorker : public QObject {
public:
    MJPEGWorker(QNetworkRequest request, std::optional<int> maxPixelSize, MJPEGConnection::FrameCallback onFrame,
                MJPEGConnection::ErrorCallback onError, std::shared_ptr<MJPEGConnection::Shared> shared)
        : m_request(std::move(request))
        , m_idleTimeout(Durations::current().mjpegIdleTimeout) // read here, on the owner's thread
        , m_idleMessage(idleMessage())
        , m_assembler(maxPixelSize,
                      [this](const QImage& image) {
                          if (!m_shared->cancelled.load())
                              m_onFrame(image);
                      })
        , m_onFrame(std::move(onFrame))
        , m_onError(std::move(onError))
        , m_shared(std::move(shared))
    {
    }

    void begin()
    {
        if (m_shared->cancelled.load())
            return;
        m_manager = new QNetworkAccessManager(this);
        // Nothing of an endless body belongs in a cache; cookies stay with this manager only.
        m_manager->setCache(nullptr);
        QNetworkRequest request = m_request;
        request.setTransferTimeout(static_cast<int>(m_idleTimeout.count()));
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        m_reply = m_manager->get(request);
        m_reply->setReadBufferSize(kReadBufferSize);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { checkStatus(); });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { readBody(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { finished(); });
    }

    // Runs on this thread when the owner cancels: ends the transfer and the thread.
    void shutDown()
    {
        if (m_reply) {
            m_reply->disconnect(this);
            if (m_reply->isRunning())
                m_reply->abort();
        }
        delete m_manager; // with the reply
        m_manager = nullptr;
        m_reply = nullptr;
        QThread::currentThread()->quit();
    }

private:
    // False when the status is an error (reported here, and the transfer ended).
    bool checkStatus()
    {
        if (m_statusChecked || !m_reply)
            return !m_reported;
        const QVariant attribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!attribute.isValid())
            return true;
        const int code = attribute.toInt();
        if (code >= 300 && code < 400)
            return true; // a redirect: the final response decides
        m_statusChecked = true;
        if (code >= 200 && code < 300)
            return true;
        report(httpMessage(code), code > 499);
        // The error body is of no use. Qt finishes a short one by itself (aborting in the middle
        // of its own error handling upsets it); whatever still runs a moment later is cut off.
        QNetworkReply* reply = m_reply;
        reply->disconnect(this);
        QTimer::singleShot(1000, reply, [reply] {
            if (reply->isRunning())
                reply->abort();
        });
        return false;
    }

    void readBody()
    {
        if (!m_reply || !m_reply->isOpen() || !checkStatus())
            return;
        // Everything available is one chunk (the assembler decodes only its newest picture), read
        // into a buffer that keeps its capacity: no allocation per chunk.
        const qint64 available = std::min(m_reply->bytesAvailable(), kReadBufferSize);
        if (available <= 0)
            return;
        m_chunk.resize(available);
        const qint64 got = m_reply->read(m_chunk.data(), available);
        if (got > 0 && !m_shared->cancelled.load())
            m_assembler.feed(m_chunk.constData(), got);
        // Whatever arrived beyond the buffer comes with the next notification.
        if (m_reply->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, [this] { readBody(); }, Qt::QueuedConnection);
    }

    void finished()
    {
        if (!m_reply)
            return;
        readBody();
        if (m_reported || m_shared->cancelled.load())
            return;
        const QNetworkReply::NetworkError error = m_reply->error();
        const QVariant attribute = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (attribute.isValid()) {
            const int code = attribute.toInt();
            if (code < 200 || code > 299) {
                report(httpMessage(code), code > 499);
                return;
            }
        }
        switch (error) {
        case QNetworkReply::NoError:
        case QNetworkReply::RemoteHostClosedError:
            // The body ended, cleanly or by the server dropping the connection mid-frame.
            report(QStringLiteral("The stream closed."), true);
            return;
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            // Not our cancellation (that is silent): the idle timeout.
            report(m_idleMessage, true);
            return;
        case QNetworkReply::ProtocolUnknownError:
            // "localhost:8080/video" parses with "localhost" as its scheme.
            report(QStringLiteral("The address is not valid."), false);
            return;
        default:
            break;
        }
        QString text = redactAddresses(m_reply->errorString()).trimmed();
        if (text.isEmpty() || text == u"Unknown error")
            text = QStringLiteral("The connection to the camera failed.");
        report(text, true);
    }

    void report(const QString& message, bool retry)
    {
        if (m_reported || m_shared->cancelled.load())
            return;
        m_reported = true;
        m_onError(message, retry);
    }

    QNetworkRequest m_request;
    const std::chrono::milliseconds m_idleTimeout;
    const QString m_idleMessage;
    FrameAssembler m_assembler;
    MJPEGConnection::FrameCallback m_onFrame;
    MJPEGConnection::ErrorCallback m_onError;
    std::shared_ptr<MJPEGConnection::Shared> m_shared;
    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_chunk;
    bool m_statusChecked = false;
    bool m_reported = false;
};

} // namespace

MJPEGConnection::MJPEGConnection(const QNetworkRequest& request, std::optional<int> maxPixelSize,
                                 FrameCallback onFrame, ErrorCallback onError)
    : m_shared(std::make_shared<Shared>())
{
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("vistrel.mjpeg"));
    auto* worker = new MJPEGWorker(request, maxPixelSize, std::move(onFrame), std::move(onError), m_shared);
    worker->moveToThread(thread);
    {
        std::lock_guard lock(workersLock);
        ++workers;
    }
    QObject::connect(thread, &QThread::started, worker, [worker] { worker->begin(); });
    // Runs on the worker thread as it ends: the worker goes with its thread's last events.
    QObject::connect(
        thread, &QThread::finished, thread,
        [worker, shared = m_shared] {
            delete worker;
            std::lock_guard lock(workersLock);
            --workers;
            if (shared->cancelled.load())
                --windingDown;
            workersDone.notify_all();
        },
        Qt::DirectConnection);
    static std::once_flag postRoutine;
    std::call_once(postRoutine, [] { qAddPostRoutine(waitForCancelledWorkers); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_shared->worker = worker;
    thread->start();
}

MJPEGConnection::~MJPEGConnection() { cancel(); }

void MJPEGConnection::cancel()
{
    {
        // Under the lock, so the thread's end cannot be counted before its cancellation.
        std::lock_guard lock(workersLock);
        if (m_shared->cancelled.exchange(true))
            return;
        ++windingDown;
    }
    auto* worker = static_cast<MJPEGWorker*>(m_shared->worker);
    m_shared->worker = nullptr;
    QMetaObject::invokeMethod(worker, [worker] { worker->shutDown(); }, Qt::QueuedConnection);
}

int MJPEGConnection::runningWorkers()
{
    std::lock_guard lock(workersLock);
    return workers;
}

bool MJPEGConnection::waitForWorkers(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(workersLock);
    return workersDone.wait_for(lock, timeout, [] { return workers == 0; });
}
