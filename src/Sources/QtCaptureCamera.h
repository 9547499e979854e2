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

    CaptureOpening open(std::optional<int> maxPixelSize) override;
    void start(FrameCallback onFrame, ErrorCallback onError) override;
    void stop() override;

    // What the choice of a format looks at.
    struct FormatOffer {
        QSize resolution;
        double maxFrameRate = 0;
    };
    // The format a high-quality session takes, by its index (-1 when there is none): among the
    // formats that reach 15 pictures a second (all when none does) and have the shape (aspect
    // ratio) of the largest of them, those that fit a budget on their longer side (the smallest
    // when none fits), the most pixels, then the higher rate.
    static int chooseFormat(const QList<FormatOffer>& offers, std::optional<int> maxPixelSize);

    struct Delivery;

private:
    QCameraDevice m_device;
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QVideoSink> m_sink;
    std::shared_ptr<Delivery> m_delivery;
};
