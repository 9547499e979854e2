#include "Stream/MJPEGConnection.h"

#include "Net/RequestFailure.h"
#include "Stream/FrameAssembler.h"
#include "Stream/WorkerRegistry.h"

#include <QThread>

#include <atomic>

// State both ends share. `cancelled` is the owner's word; the worker checks it before every report.
struct MJPEGConnection::Shared {
    std::atomic<bool> cancelled{false};
    QObject* worker = nullptr; // main thread only; valid until the cancellation is posted
};

namespace {

// How many of the stream's pictures one read takes at most (see below).
constexpr qsizetype kPicturesPerRead = 2;

// Lives on the connection's thread: owns the HTTP stream and the assembler.
class MJPEGWorker : public QObject {
public:
    MJPEGWorker(QNetworkRequest request, std::optional<int> maxPixelSize,
                std::shared_ptr<DecoderPool> decoders, HTTPStream::Timeouts timeouts,
                MJPEGConnection::FrameCallback onFrame, MJPEGConnection::ErrorCallback onError,
                MJPEGConnection::HintCallback onHint, MJPEGConnection::TurnSource turn,
                std::shared_ptr<MJPEGConnection::Shared> shared)
        : m_request(std::move(request))
        , m_timeouts(timeouts)
        , m_idleMessage(RequestFailure::silenceText(timeouts.idle))
        , m_assembler(
              std::move(decoders), maxPixelSize,
              [this](const Picture& picture) {
                  ++m_pictures;
                  if (!m_shared->cancelled.load())
                      m_onFrame(picture);
              },
              std::move(turn))
        , m_onFrame(std::move(onFrame))
        , m_onError(std::move(onError))
        , m_onHint(std::move(onHint))
        , m_shared(std::move(shared))
    {
    }

    void begin()
    {
        if (m_shared->cancelled.load())
            return;
        // Everything one read brings is one chunk: the assembler decodes only its newest picture.
        m_stream = new HTTPStream(
            m_request, m_timeouts,
            [this](std::span<const QByteArrayView> body) {
                if (m_shared->cancelled.load())
                    return;
                if (!m_bodySeen) {
                    m_bodySeen = true;
                    // A stream after all: whatever an earlier answer said of the address is over.
                    if (m_stream && m_stream->contentType().toLower().startsWith("multipart/"))
                        hint(std::nullopt);
                }
                m_assembler.feed(body);
                // A read takes two pictures. While pictures decode faster than they come, a read
                // brings one at most and each is shown. When they come faster (a burst after a
                // stall, or a camera faster than the decoder) every other one is shown, and the
                // stream keeps to the live edge while the camera is less than twice as fast as the
                // decoder. Larger reads would skip more pictures than needed; a fixed size would
                // fall behind on pictures larger than it.
                if (const qsizetype size = m_assembler.pictureSize(); size > 0 && m_stream)
                    m_stream->setReadSize(kPicturesPerRead * size);
            },
            [this](const std::optional<RequestFailure>& failure) { ended(failure); }, this);
        m_stream->start();
    }

    // Runs on this thread when the owner cancels: ends the transfer and the thread.
    void shutDown()
    {
        delete m_stream; // closes the connection silently
        m_stream = nullptr;
        QThread::currentThread()->quit();
    }

private:
    void ended(const std::optional<RequestFailure>& failure)
    {
        using Kind = RequestFailure::Kind;
        if (!failure) {
            // The body ended, cleanly or by the server dropping the connection mid-frame. Its
            // content type may say why: an address of another kind.
            const auto why = MJPEGConnection::hintFor(m_stream ? m_stream->contentType() : QByteArray());
            // Pictures one after another were a stream of bare pictures, whatever their type said.
            if (why && (why->kind != SourceKind::Snapshot || m_pictures <= 1))
                hint(why);
            report(QStringLiteral("The stream closed."), true);
            return;
        }
        switch (failure->kind) {
        case Kind::Idle: report(m_idleMessage, true); return;
        case Kind::HTTPStatus: report(failure->message(), failure->status > 499); return;
        // Nothing the server does can mend these: the user has to change the camera.
        case Kind::InvalidAddress:
        case Kind::UnsendableHeader: report(failure->message(), false); return;
        // Everything else ends the connection to be tried again, a redirect that cannot be
        // followed too: the server may point somewhere else by the next attempt.
        default: report(failure->message(), true); return;
        }
    }

    void hint(const std::optional<StreamHint>& why)
    {
        if (m_onHint && !m_reported && !m_shared->cancelled.load())
            m_onHint(why);
    }

    void report(const QString& message, bool retry)
    {
        if (m_reported || m_shared->cancelled.load())
            return;
        m_reported = true;
        m_onError(message, retry);
    }

    QNetworkRequest m_request;
    const HTTPStream::Timeouts m_timeouts;
    const QString m_idleMessage;
    FrameAssembler m_assembler;
    MJPEGConnection::FrameCallback m_onFrame;
    MJPEGConnection::ErrorCallback m_onError;
    MJPEGConnection::HintCallback m_onHint;
    std::shared_ptr<MJPEGConnection::Shared> m_shared;
    HTTPStream* m_stream = nullptr;
    bool m_reported = false;
    bool m_bodySeen = false;
    int m_pictures = 0; // decoded; the assembler decodes only the newest of each read
};

} // namespace

MJPEGConnection::MJPEGConnection(const QNetworkRequest& request, std::optional<int> maxPixelSize,
                                 std::shared_ptr<DecoderPool> decoders, HTTPStream::Timeouts timeouts,
                                 WorkerRegistry& workers, FrameCallback onFrame, ErrorCallback onError,
                                 HintCallback onHint, TurnSource turn)
    : m_shared(std::make_shared<Shared>())
{
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("vistrel.mjpeg"));
    auto* worker = new MJPEGWorker(request, maxPixelSize, std::move(decoders), timeouts, std::move(onFrame),
                                   std::move(onError), std::move(onHint), std::move(turn), m_shared);
    worker->moveToThread(thread);
    QObject::connect(thread, &QThread::started, worker, [worker] { worker->begin(); });
    // Runs on the worker thread as it ends: the worker goes with its thread's last events, and
    // only then does the registry stop counting it (cancelled connections end a moment later).
    QObject::connect(
        thread, &QThread::finished, thread,
        [worker, ticket = workers.enter()]() mutable {
            delete worker;
            ticket.reset();
        },
        Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_shared->worker = worker;
    thread->start();
}

MJPEGConnection::~MJPEGConnection() { cancel(); }

std::optional<StreamHint> MJPEGConnection::hintFor(const QByteArray& contentType)
{
    const qsizetype parameters = contentType.indexOf(';');
    const QByteArray type = (parameters < 0 ? contentType : contentType.left(parameters)).trimmed().toLower();
    if (type == "text/html" || type == "application/xhtml+xml")
        return StreamHint::webPage();
    if (type.startsWith("image/"))
        return StreamHint::singlePictures();
    return std::nullopt;
}

void MJPEGConnection::cancel()
{
    if (m_shared->cancelled.exchange(true))
        return;
    auto* worker = static_cast<MJPEGWorker*>(m_shared->worker);
    m_shared->worker = nullptr;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->shutDown(); }, Qt::QueuedConnection);
}
