/*
 * Plays one http or https address through a PlayerProcess and passes what that player signals to
 * the run's reporter. start() checks the address and the header values, then play() makes a new
 * player, connects to it, names it as the video output and starts it. From there the player's
 * signals drive the rest: readiness goes to the reporter and then to the hook, a failure goes to
 * failed(), which lets the player go before it tells anyone. m_player is set just while a player
 * is in use.
 */
#include "Stream/PlayerTransport.h"

#include "Net/RequestPolicy.h"
#include "Stream/PlayerProcess.h"
#include "Stream/StreamServices.h"
#include "Stream/VideoOutput.h"

namespace {

// QUrl keeps the scheme in lower case, so comparing with lower-case names is enough. A URL without
// a host is refused as well.
bool isHTTP(const QUrl& url)
{
    return (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

} // namespace

PlayerTransport::PlayerTransport(const Setup& setup)
    : m_headers(setup.camera.headers(setup.keychain))
    , m_services(setup.services)
    , m_reporter(setup.reporter)
{
    // Local files and mpv's own schemes are no cameras.
    if (const auto request = setup.camera.request(setup.keychain, setup.services.durations.requestTimeout);
        request && isHTTP(request->url()))
        m_url = request->url();
}

// An unsuitable url leaves m_url empty; start() is where that gets reported.
PlayerTransport::PlayerTransport(const QUrl& url, QMap<QString, QString> headers, StreamServices& services,
                                 StreamReporter reporter, Hooks hooks)
    : m_url(isHTTP(url) ? std::optional<QUrl>(url) : std::nullopt)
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
    // Checked before a player is made, so an unsendable value costs no child process.
    for (const QString& value : std::as_const(m_headers))
        if (!RequestPolicy::sendable(value.toUtf8())) {
            m_reporter.fail(QStringLiteral("The token contains characters that cannot be sent."), false);
            return;
        }
    play();
}

void PlayerTransport::play()
{
    // Starting again replaces the player; otherwise the earlier one would run on with nothing here
    // pointing to it.
    stop();
    const Durations& durations = m_services.durations;
    auto* player = new PlayerProcess({.program = m_services.playerProgram,
                                      .url = m_url->adjusted(QUrl::RemoveUserInfo),
                                      .headers = m_headers,
                                      .network = m_services.network,
                                      .workers = m_services.workers,
                                      .head = durations.responseHeadTimeout,
                                      .idle = durations.mjpegIdleTimeout,
                                      .startWithin = durations.playerStart,
                                      .silence = durations.playerSilence,
                                      .killAfter = durations.playerKillAfter,
                                      .picture = durations.playerPicture,
                                      .residentBytes = m_services.playerResidentBytes});
    m_player = player;
    QObject::connect(player, &PlayerProcess::ready, player, [this] {
        m_reporter.playerReady();
        if (m_hooks.ready)
            m_hooks.ready();
    });
    QObject::connect(player, &PlayerProcess::videoSizeChanged, player,
                     [this](QSize size) { m_reporter.setVideoSize(size); });
    QObject::connect(player, &PlayerProcess::failed, player, [this](const QString& cause) { failed(cause); });
    m_reporter.setVideoOutput(VideoOutput::player(player));
    if (!player->start())
        // Reported on the next turn, as any other failure of the player: the caller may be the
        // hook's owner, in the middle of its own start.
        QMetaObject::invokeMethod(
            player, [player] { emit player->failed(QStringLiteral("The video player could not start.")); },
            Qt::QueuedConnection);
}

void PlayerTransport::stop()
{
    if (!m_player)
        return;
    // Cleared first, so that a call coming back into stop() from player->stop() finds nothing left
    // to do.
    PlayerProcess* player = m_player;
    m_player = nullptr;
    // Our connections only (their context is the player); a view's surface may still hold it.
    QObject::disconnect(player, nullptr, player, nullptr);
    player->stop();
    // It may be the one reporting right now.
    player->deleteLater();
}

bool PlayerTransport::offersPicture() const { return m_player && m_player->isReady(); }

// Without a player, done gets a null image before this call returns.
void PlayerTransport::takePicture(std::function<void(const QImage&)> done)
{
    if (!m_player) {
        done({});
        return;
    }
    m_player->takePicture(m_reporter.turn(), std::move(done));
}

// The cause reaches the reporter only when there is no failed hook; the hook gets no text.
void PlayerTransport::failed(const QString& cause)
{
    if (!m_reporter.isActive())
        return;
    // Also after readiness: a broken stream must not go on showing "live" over a frozen picture.
    stop();
    // Cleared before the hook runs, so that an output the hook may set is not wiped afterwards.
    m_reporter.setVideoOutput(VideoOutput());
    if (m_hooks.failed) {
        m_hooks.failed();
        return;
    }
    m_reporter.fail(cause, true);
}
