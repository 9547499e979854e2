#include "Sources/QtCaptureCamera.h"

#include "Sources/VideoFrameImage.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// What the sink's handler needs, which may run on a thread of the media framework: kept alive by
// the handler itself, and switched off by stop().
struct QtCaptureCamera::Delivery {
    std::atomic<bool> on{false};
    std::atomic<bool> framed{false}; // a frame has arrived: later errors are not an opening failure
    FrameCallback onFrame;
    ErrorCallback onError;
};

QtCaptureCamera::QtCaptureCamera(QCameraDevice device)
    : m_device(std::move(device))
    , m_delivery(std::make_shared<Delivery>())
{
}

QtCaptureCamera::~QtCaptureCamera() { stop(); }

QCameraFormat QtCaptureCamera::chooseFormat(const QList<QCameraFormat>& formats)
{
    const auto fluent = [](const QCameraFormat& f) { return f.maxFrameRate() >= 15; };
    const bool anyFluent = std::any_of(formats.cbegin(), formats.cend(), fluent);
    QCameraFormat best;
    qint64 bestPixels = -1;
    for (const QCameraFormat& format : formats) {
        if (anyFluent && !fluent(format))
            continue;
        const qint64 pixels = qint64(format.resolution().width()) * format.resolution().height();
        if (pixels > bestPixels || (pixels == bestPixels && format.maxFrameRate() > best.maxFrameRate())) {
            best = format;
            bestPixels = pixels;
        }
    }
    return best;
}

CaptureOpening QtCaptureCamera::open()
{
    // Linux has no camera permission of its own: the device node's access is the check (most
    // systems give it to the video group).
    const QString id = QString::fromUtf8(m_device.id());
    if (id.startsWith(u'/')) {
        const int fd = ::open(id.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EACCES || error == EPERM)
                return {CaptureOpening::Outcome::Refused, {}, {}};
            return {CaptureOpening::Outcome::Failed, {}, QString::fromLocal8Bit(std::strerror(error))};
        }
        ::close(fd);
    }

    m_camera = std::make_unique<QCamera>(m_device);
    if (m_camera->error() != QCamera::NoError)
        return {CaptureOpening::Outcome::Failed, {}, m_camera->errorString()};
    m_session = std::make_unique<QMediaCaptureSession>();
    m_sink = std::make_unique<QVideoSink>();
    m_session->setCamera(m_camera.get());
    m_session->setVideoSink(m_sink.get());
    const QCameraFormat format = chooseFormat(m_device.videoFormats());
    if (!format.isNull())
        m_camera->setCameraFormat(format);
    return {CaptureOpening::Outcome::Opened, format.resolution(), {}};
}

void QtCaptureCamera::start(FrameCallback onFrame, ErrorCallback onError)
{
    if (!m_camera)
        return;
    m_delivery->onFrame = std::move(onFrame);
    m_delivery->onError = std::move(onError);
    m_delivery->on = true;
    // The sink may announce frames on a thread of the media framework: convert right there.
    QObject::connect(
        m_sink.get(), &QVideoSink::videoFrameChanged, m_sink.get(),
        [delivery = m_delivery](const QVideoFrame& frame) {
            if (!delivery->on)
                return;
            const QImage image = VideoFrameImage::toImage(frame);
            if (image.isNull() || !delivery->on)
                return;
            delivery->framed = true;
            delivery->onFrame(image);
        },
        Qt::DirectConnection);
    QObject::connect(
        m_camera.get(), &QCamera::errorOccurred, m_camera.get(),
        [delivery = m_delivery](QCamera::Error error, const QString& text) {
            if (error == QCamera::NoError || !delivery->on || delivery->framed)
                return;
            delivery->on = false;
            delivery->onError(text.isEmpty() ? QStringLiteral("The device failed to start.") : text);
        },
        Qt::DirectConnection);
    m_camera->start();
}

void QtCaptureCamera::stop()
{
    m_delivery->on = false;
    if (m_camera)
        m_camera->stop();
    m_session.reset();
    m_sink.reset();
    m_camera.reset();
}
