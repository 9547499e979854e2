#pragma once

#include "Sources/CaptureCamera.h"

#include <QCameraDevice>
#include <QCameraFormat>

#include <memory>

class QCamera;
class QMediaCaptureSession;
class QVideoSink;

// A capture device opened through Qt Multimedia: a QCamera in a QMediaCaptureSession whose
// QVideoSink hands each frame, turned into a picture on the thread that brings it, to the
// session. Made on the main thread; everything else on the capture context (see CaptureCamera).
class QtCaptureCamera final : public CaptureCamera {
public:
    explicit QtCaptureCamera(QCameraDevice device);
    ~QtCaptureCamera() override;

    CaptureOpening open() override;
    void start(FrameCallback onFrame, ErrorCallback onError) override;
    void stop() override;

    // The format a high-quality session takes: the most pixels among the formats that reach
    // 15 pictures a second (among all when none does), then the higher frame rate. Null when
    // the device lists none.
    static QCameraFormat chooseFormat(const QList<QCameraFormat>& formats);

    struct Delivery;

private:
    QCameraDevice m_device;
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QVideoSink> m_sink;
    std::shared_ptr<Delivery> m_delivery;
};
