#pragma once

#include "Stream/StreamReporter.h"

#include <QImage>
#include <QObject>

#include <memory>
#include <optional>

class CaptureCamera;
class CaptureQueue;

// One run of a local camera: the device opened, started and stopped on the controller's capture
// context, and its newest picture for whatever shows the session (the views' surface, the
// probe). A failure goes to the controller through the run's reporter; the opening is announced
// by opened(), on the main thread, for the session to be shown. The pictures never become the controller's
// `frame`: they arrive here through a one-picture mailbox of their own, so at most one hand-over
// to the main thread waits at any time. Main thread; the capture context only runs its jobs.
class CaptureSession : public QObject {
    Q_OBJECT
public:
    // maxPixelSize bounds the format the device is opened with (when it has one that fits).
    CaptureSession(std::unique_ptr<CaptureCamera> camera, std::optional<int> maxPixelSize,
                   CaptureQueue& queue, StreamReporter reporter, QObject* parent = nullptr);
    // Stops the device if stop() has not.
    ~CaptureSession() override;

    // Queues the opening and, when it succeeds, the start of the device.
    void open();
    // Queues the stop of the device behind its start; no picture arrives here any more.
    void stop();

    // The newest picture, null until the first; it stays when the camera stops delivering.
    const QImage& picture() const { return m_picture; }
    int pictureCount() const { return m_pictureCount; }

    struct Shared;

signals:
    // The device is open with this active format (empty when it tells none).
    void opened(QSize format);
    void pictureArrived();

private:
    void takePicture();
    void announceOpening(QSize format);

    std::optional<int> m_maxPixelSize;
    CaptureQueue& m_queue;
    StreamReporter m_reporter;
    std::shared_ptr<Shared> m_shared;
    QImage m_picture;
    int m_pictureCount = 0;
    bool m_stopped = false;
};
