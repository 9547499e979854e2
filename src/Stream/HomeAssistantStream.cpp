#include "Stream/HomeAssistantStream.h"

#include "HomeAssistant/HomeAssistant.h"
#include "Sources/Keychain.h"
#include "Stream/BootTimer.h"
#include "Stream/MJPEGTransport.h"
#include "Stream/PlayerTransport.h"
#include "Stream/StreamServices.h"
#include "Stream/VideoOutput.h"

HomeAssistantStream::HomeAssistantStream(const Setup& setup)
    : m_setup(setup)
    , m_pause(new BootTimer(this))
{
    connect(m_pause, &BootTimer::timeout, this, [this] {
        if (!m_cancelled)
            attempt(m_pendingAttempt);
    });
}

HomeAssistantStream::~HomeAssistantStream() { stop(); }

void HomeAssistantStream::stop()
{
    m_cancelled = true;
    m_pause->stop();
    // Ends the request or wait outstanding at once, unless it is the one calling us right now:
    // then it goes on the next turn, and its answer finds us cancelled.
    if (m_step) {
        if (m_resuming > 0)
            m_step->deleteLater();
        else
            delete m_step.data();
    }
    if (m_proxy)
        m_proxy->stop();
    if (m_player)
        m_player->stop();
}

bool HomeAssistantStream::offersPicture() const { return m_player && m_player->offersPicture(); }

void HomeAssistantStream::takePicture(std::function<void(const QImage&)> done)
{
    if (!m_player) {
        done({});
        return;
    }
    m_player->takePicture(std::move(done));
}

bool HomeAssistantStream::current() const { return !m_cancelled && m_setup.reporter.isActive(); }

QObject* HomeAssistantStream::nextStep()
{
    // Deferred because the next step is often begun inside the previous one's answer, as when
    // checked() goes straight on to attempt().
    if (m_step)
        m_step->deleteLater();
    m_step = new QObject(this);
    return m_step;
}

void HomeAssistantStream::start()
{
    // Missing settings, in the order the editor asks for them; nothing to retry until they change.
    const CameraSource& camera = m_setup.camera;
    const auto base = HomeAssistant::baseURL(camera.url);
    if (!base) {
        m_setup.reporter.fail(QStringLiteral("The Home Assistant address is not valid."), false);
        return;
    }
    if (!camera.entity || camera.entity->isEmpty()) {
        m_setup.reporter.fail(QStringLiteral("Pick a camera in Settings."), false);
        return;
    }
    const auto token = m_setup.keychain.get(canonicalText(camera.id));
    if (!token || token->isEmpty()) {
        m_setup.reporter.fail(QStringLiteral("A Home Assistant token is needed."), false);
        return;
    }
    m_base = *base;
    m_token = *token;
    m_entity = *camera.entity;
    // The proxy keeps the camera's id, so its request carries the camera's token.
    CameraSource proxy = camera;
    proxy.url = HomeAssistant::address(m_base, QStringLiteral("api/camera_proxy_stream/") + m_entity)
                    .toString(QUrl::FullyEncoded);
    const auto request = proxy.request(m_setup.keychain, m_setup.services.durations.requestTimeout);
    if (!request) {
        m_setup.reporter.fail(QStringLiteral("The address is not valid."), false);
        return;
    }
    m_proxyRequest = *request;
    startProxy();

    StreamServices& services = m_setup.services;
    HomeAssistant::entity(services.homeAssistant(), m_base, m_token, m_entity, nextStep(),
                          [this](HomeAssistant::Result<HomeAssistant::EntityState> result) {
                              // A failed request says nothing about the camera: HLS is tried all the same.
                              const auto* entity = std::get_if<HomeAssistant::EntityState>(&result);
                              resume([&] { checked(entity ? entity->state : std::nullopt); });
                          });
}

void HomeAssistantStream::startProxy()
{
    m_proxy = std::make_unique<MJPEGTransport>(m_proxyRequest, m_setup.services, m_setup.maxPixelSize,
                                               m_setup.reporter);
    m_proxy->start();
}

void HomeAssistantStream::checked(const std::optional<QString>& state)
{
    if (!current())
        return;
    if (state && (*state == QStringLiteral("unavailable") || *state == QStringLiteral("unknown"))) {
        m_proxy.reset();
        // The proxy of a camera that is off fails too (often 503), before or after this answer:
        // one attempt, one failure, told in the words that say why.
        m_setup.reporter.replaceFailure(QStringLiteral("Home Assistant reports this camera as offline (") +
                                        *state + QStringLiteral(")."));
        return;
    }
    attempt(0);
}

void HomeAssistantStream::attempt(int number)
{
    if (!current())
        return;
    StreamServices& services = m_setup.services;
    HomeAssistant::hlsURL(
        services.homeAssistant(), m_base, m_token, m_entity, nextStep(),
        [this, number](HomeAssistant::Result<QUrl> result) {
            // Why it failed is not the user's concern: the proxy picture stays.
            const auto* url = std::get_if<QUrl>(&result);
            resume([&] { negotiated(url ? std::optional<QUrl>(*url) : std::nullopt, number); });
        });
}

void HomeAssistantStream::negotiated(const std::optional<QUrl>& url, int number)
{
    if (!current())
        return;
    if (!url) {
        if (number < kLastAttempt)
            retry(number + 1);
        return;
    }
    StreamServices& services = m_setup.services;
    HomeAssistant::waitForPlaylist(
        services.homeAssistant(), *url, services.durations.playlistWait, services.durations.playlistPoll,
        nextStep(),
        [this, url = *url, number](bool served) { resume([&] { waited(served, url, number); }); });
}

void HomeAssistantStream::waited(bool served, const QUrl& url, int number)
{
    if (!current())
        return;
    if (!served) {
        if (number < kLastAttempt)
            retry(number + 1);
        return;
    }
    m_setup.reporter.setHLSURL(url); // the browser hand-off opens the same stream
    // Until it shows a picture the proxy goes on; should it fail, the proxy stays or comes back.
    PlayerTransport::Hooks hooks;
    // The player takes over from the proxy.
    hooks.ready = [this] { m_proxy.reset(); };
    hooks.failed = [this, next = number + 1] { playerFailed(next); };
    m_player = std::make_unique<PlayerTransport>(url, QMap<QString, QString>(), m_setup.services,
                                                 m_setup.reporter, std::move(hooks));
    m_player->start();
}

void HomeAssistantStream::playerFailed(int next)
{
    if (!current())
        return;
    m_setup.reporter.setHLSURL(std::nullopt);
    if (m_proxy)
        m_setup.reporter.setVideoOutput(VideoOutput::frame());
    else
        startProxy();
    if (next <= kLastAttempt)
        retry(next);
}

void HomeAssistantStream::retry(int number)
{
    m_pendingAttempt = number;
    m_pause->start(number * m_setup.services.durations.homeAssistantRetryUnit);
}
