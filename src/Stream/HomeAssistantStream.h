#pragma once

#include "Sources/CameraSource.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <cstdint>

class BootTimer;
class StreamController;

// The background half of one run of a Home Assistant camera. The controller already shows the
// server's MJPEG proxy; this checks the entity's state (offline: the proxy goes and the run fails
// with its countdown), then asks for an HLS stream, waits until its playlist is served and hands
// it to the player, which takes over once it shows a picture. When HLS cannot be had, or the
// player fails later, the proxy stays or comes back and HLS is asked again after 5, 10, 15 and 20
// units of the Home Assistant pause, then no more in this run. Owned by its controller, on the
// main thread; cancel() silences it at once, and deleting it ends whatever it waits for.
class HomeAssistantStream : public QObject {
public:
    struct Camera {
        QUrl base;
        QString token;
        QString entity;
        CameraSource proxy; // the camera with the proxy's address in place of its own
    };

    static constexpr int kLastAttempt = 4;

    HomeAssistantStream(StreamController& controller, Camera camera, int64_t gen);
    ~HomeAssistantStream() override;
    HomeAssistantStream(const HomeAssistantStream&) = delete;
    HomeAssistantStream& operator=(const HomeAssistantStream&) = delete;

    // Checks the entity, then makes the first attempt.
    void begin();
    void cancel();

private:
    void checked(const std::optional<QString>& state);
    void attempt(int number);
    void negotiated(const std::optional<QUrl>& url, int number);
    void waited(bool served, const QUrl& url, int number);
    void retry(int number);
    void playerFailed(int next);
    bool current() const;
    // A fresh context for the step about to wait; the previous one goes with whatever it awaited.
    QObject* nextStep();
    // Runs a step's continuation; while it runs, cancel() leaves the step's objects to a later turn.
    template <typename Continuation>
    void resume(Continuation&& continuation)
    {
        ++m_resuming;
        continuation();
        --m_resuming;
    }

    StreamController& m_controller;
    const Camera m_camera;
    const int64_t m_gen;
    QPointer<QObject> m_step;
    BootTimer* m_pause = nullptr;
    int m_pendingAttempt = 0;
    int m_resuming = 0;
    bool m_cancelled = false;
};
