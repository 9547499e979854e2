#include "Stream/HomeAssistantStream.h"

#include "HomeAssistant/HomeAssistant.h"
#include "Stream/BootTimer.h"
#include "Stream/StreamController.h"
#include "Stream/StreamServices.h"

HomeAssistantStream::HomeAssistantStream(StreamController& controller, Camera camera, int64_t gen)
    : m_controller(controller)
    , m_camera(std::move(camera))
    , m_gen(gen)
    , m_pause(new BootTimer(this))
{
    connect(m_pause, &BootTimer::timeout, this, [this] {
        if (!m_cancelled)
            attempt(m_pendingAttempt);
    });
}

HomeAssistantStream::~HomeAssistantStream() = default;

void HomeAssistantStream::cancel()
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
}

bool HomeAssistantStream::current() const { return !m_cancelled && m_controller.generation() == m_gen; }

QObject* HomeAssistantStream::nextStep()
{
    if (m_step)
        m_step->deleteLater();
    m_step = new QObject(this);
    return m_step;
}

void HomeAssistantStream::begin()
{
    StreamServices& services = m_controller.services();
    HomeAssistant::entity(services.homeAssistant(), m_camera.base, m_camera.token, m_camera.entity, nextStep(),
                          [this](HomeAssistant::Result<HomeAssistant::EntityState> result) {
                              // A failed request says nothing about the camera: HLS is tried all the same.
                              const auto* entity = std::get_if<HomeAssistant::EntityState>(&result);
                              resume([&] { checked(entity ? entity->state : std::nullopt); });
                          });
}

void HomeAssistantStream::checked(const std::optional<QString>& state)
{
    if (!current())
        return;
    if (state && (*state == QStringLiteral("unavailable") || *state == QStringLiteral("unknown"))) {
        m_controller.stopMJPEG();
        // The proxy of a camera that is off fails too (often 503), before or after this answer:
        // one attempt, one failure, told in the words that say why.
        m_controller.replaceFailure(QStringLiteral("Home Assistant reports this camera as offline (") +
                                        *state + QStringLiteral(")."),
                                    m_gen);
        return;
    }
    attempt(0);
}

void HomeAssistantStream::attempt(int number)
{
    if (!current())
        return;
    StreamServices& services = m_controller.services();
    HomeAssistant::hlsURL(services.homeAssistant(), m_camera.base, m_camera.token, m_camera.entity, nextStep(),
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
    StreamServices& services = m_controller.services();
    HomeAssistant::waitForPlaylist(services.homeAssistant(), *url, services.durations.playlistWait,
                                   services.durations.playlistPoll, nextStep(),
                                   [this, url = *url, number](bool served) {
                                       resume([&] { waited(served, url, number); });
                                   });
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
    m_controller.setHLSURL(url); // the browser hand-off opens the same stream
    // Until it shows a picture the proxy goes on; should it fail, the proxy stays or comes back.
    QPointer<HomeAssistantStream> self(this);
    m_controller.startPlayer(url, {}, m_gen, [self, next = number + 1] {
        if (self)
            self->playerFailed(next);
    });
}

void HomeAssistantStream::playerFailed(int next)
{
    if (!current())
        return;
    m_controller.setHLSURL(std::nullopt);
    if (!m_controller.hasMJPEG())
        m_controller.startMJPEG(m_camera.proxy, m_gen);
    if (next <= kLastAttempt)
        retry(next);
}

void HomeAssistantStream::retry(int number)
{
    m_pendingAttempt = number;
    m_pause->start(number * m_controller.services().durations.homeAssistantRetryUnit);
}
