#pragma once

#include "Stream/StreamReporter.h"
#include "Stream/Transport.h"

#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

class BootTimer;
class MJPEGTransport;
class PlayerTransport;

// A Home Assistant camera. The run shows the server's MJPEG proxy at once; meanwhile it checks the
// entity's state (offline: the proxy goes and the run fails with its countdown), then asks for an
// HLS stream, waits until its playlist is served and hands it to its player, which takes over
// (and closes the proxy) once it shows a picture. When HLS cannot be had, or the player fails
// later, the proxy stays or comes back and HLS is asked again after 5, 10, 15 and 20 units of the
// Home Assistant pause, then no more in this run. Main thread; stop() silences it at once, and
// destroying it ends whatever it waits for.
class HomeAssistantStream : public QObject, public Transport {
public:
    static constexpr int kLastAttempt = 4;

    explicit HomeAssistantStream(const Setup& setup);
    ~HomeAssistantStream() override;
    HomeAssistantStream(const HomeAssistantStream&) = delete;
    HomeAssistantStream& operator=(const HomeAssistantStream&) = delete;

    // Checks the settings and starts the proxy, then checks the entity and makes the first attempt.
    void start() override;
    void stop() override;
    // The player's picture once it shows (the proxy's pictures are the controller's own).
    bool offersPicture() const override;
    void takePicture(std::function<void(const QImage&)> done) override;

private:
    void startProxy();
    void checked(const std::optional<QString>& state);
    void attempt(int number);
    void negotiated(const std::optional<QUrl>& url, int number);
    void waited(bool served, const QUrl& url, int number);
    void retry(int number);
    void playerFailed(int next);
    bool current() const;
    // A fresh context for the step about to wait; the previous one goes with whatever it awaited.
    QObject* nextStep();
    // Runs a step's continuation; while it runs, stop() leaves the step's objects to a later turn.
    template <typename Continuation>
    void resume(Continuation&& continuation)
    {
        ++m_resuming;
        continuation();
        --m_resuming;
    }

    const Setup m_setup;
    QUrl m_base;
    QString m_token;
    QString m_entity;
    QNetworkRequest m_proxyRequest;
    std::unique_ptr<MJPEGTransport> m_proxy;
    std::unique_ptr<PlayerTransport> m_player;
    QPointer<QObject> m_step;
    BootTimer* m_pause = nullptr;
    int m_pendingAttempt = 0;
    int m_resuming = 0;
    bool m_cancelled = false;
};
