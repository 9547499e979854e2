#include "Stream/PlayerTransport.h"

#include "Net/RequestPolicy.h"
#include "Stream/PlayerEngine.h"
#include "Stream/StreamServices.h"
#include "Stream/VideoOutput.h"

PlayerTransport::PlayerTransport(const Setup& setup)
    : m_headers(setup.camera.headers(setup.keychain))
    , m_services(setup.services)
    , m_reporter(setup.reporter)
{
    if (const auto request = setup.camera.request(setup.keychain, setup.services.durations.requestTimeout))
        m_url = request->url();
}

PlayerTransport::PlayerTransport(const QUrl& url, QMap<QString, QString> headers, StreamServices& services,
                                 StreamReporter reporter, Hooks hooks)
    : m_url(url)
    , m_headers(std::move(headers))
    , m_services(services)
    , m_reporter(std::move(reporter))
    , m_hooks(std::move(hooks))
{
}

PlayerTransport::~PlayerTransport() { stop(); }

void PlayerTransport::start()
{
    if (!m_url) {
        m_reporter.fail(QStringLiteral("The address is not valid."), false);
        return;
    }
    for (const QString& value : std::as_const(m_headers))
        if (!RequestPolicy::sendable(value.toUtf8())) {
            m_reporter.fail(QStringLiteral("The token contains characters that cannot be sent."), false);
            return;
        }
    play();
}

void PlayerTransport::play()
{
    stop();
    auto* engine = new PlayerEngine(m_services.workers, m_services.network, m_services.openGL);
    m_engine = engine;
    QObject::connect(engine, &PlayerEngine::ready, engine, [this] {
        m_reporter.playerReady();
        if (m_hooks.ready)
            m_hooks.ready();
    });
    QObject::connect(engine, &PlayerEngine::videoSizeChanged, engine,
                     [this](QSize size) { m_reporter.setVideoSize(size); });
    QObject::connect(engine, &PlayerEngine::failed, engine, [this](const QString& cause) { failed(cause); });
    m_reporter.setVideoOutput(VideoOutput::player(engine));
    if (!engine->open(*m_url, m_headers))
        // Reported on the next turn, as any other failure of the player: the caller may be the
        // hook's owner, in the middle of its own start.
        QMetaObject::invokeMethod(
            engine, [engine] { emit engine->failed(QString()); }, Qt::QueuedConnection);
}

void PlayerTransport::stop()
{
    if (!m_engine)
        return;
    PlayerEngine* engine = m_engine;
    m_engine = nullptr;
    // Our connections only (their context is the engine); a view's surface may still hold it.
    QObject::disconnect(engine, nullptr, engine, nullptr);
    engine->release();
    // It may be the one reporting right now.
    engine->deleteLater();
}

void PlayerTransport::failed(const QString& cause)
{
    if (!m_reporter.isActive())
        return;
    // Also after readiness: a broken stream must not go on showing "live" over a frozen picture.
    stop();
    m_reporter.setVideoOutput(VideoOutput());
    if (m_hooks.failed) {
        m_hooks.failed();
        return;
    }
    m_reporter.fail(cause.isEmpty() ? QStringLiteral("The video could not be opened.") : cause, true);
}
