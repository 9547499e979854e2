#include "Sources/QtCaptureCamera.h"

#include "Sources/VideoFrameImage.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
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

int QtCaptureCamera::chooseFormat(const QList<FormatOffer>& offers, std::optional<int> maxPixelSize)
{
    const auto fluent = [](const FormatOffer& f) { return f.maxFrameRate >= 15; };
    const auto pixels = [](const FormatOffer& f) {
        return qint64(f.resolution.width()) * f.resolution.height();
    };
    const auto ratio = [](const FormatOffer& f) {
        return double(f.resolution.width()) / double(std::max(f.resolution.height(), 1));
    };
    const bool anyFluent = std::any_of(offers.cbegin(), offers.cend(), fluent);
    // The shape of the device's largest (fluent) format is the camera's shape: the budget of
    // each view only picks a size of it, so one camera never looks 4:3 here and 16:9 there.
    int largest = -1;
    for (int i = 0; i < offers.size(); ++i) {
        if (anyFluent && !fluent(offers[i]))
            continue;
        if (largest < 0 || pixels(offers[i]) > pixels(offers[largest]))
            largest = i;
    }
    if (largest < 0)
        return -1;
    const double shape = ratio(offers[largest]);
    const auto candidate = [&](const FormatOffer& f) {
        return (!anyFluent || fluent(f)) && std::abs(ratio(f) - shape) <= 0.01;
    };
    const auto fits = [&](const FormatOffer& f) {
        return !maxPixelSize || std::max(f.resolution.width(), f.resolution.height()) <= *maxPixelSize;
    };
    bool anyFits = false;
    for (const FormatOffer& offer : offers)
        anyFits = anyFits || (candidate(offer) && fits(offer));
    int best = -1;
    for (int i = 0; i < offers.size(); ++i) {
        const FormatOffer& offer = offers[i];
        if (!candidate(offer) || (anyFits && !fits(offer)))
            continue;
        if (best < 0) {
            best = i;
            continue;
        }
        const qint64 have = pixels(offers[best]);
        const qint64 other = pixels(offer);
        // Within the budget the largest; above it (nothing fits) the smallest.
        const bool better = anyFits ? other > have : other < have;
        if (better || (other == have && offer.maxFrameRate > offers[best].maxFrameRate))
            best = i;
    }
    return best;
}

CaptureOpening QtCaptureCamera::open(std::optional<int> maxPixelSize)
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
    const QList<QCameraFormat> formats = m_device.videoFormats();
    QList<FormatOffer> offers;
    for (const QCameraFormat& format : formats)
        offers.append({format.resolution(), double(format.maxFrameRate())});
    const int chosen = chooseFormat(offers, maxPixelSize);
    if (chosen < 0)
        return {CaptureOpening::Outcome::Opened, {}, {}};
    m_camera->setCameraFormat(formats[chosen]);
    return {CaptureOpening::Outcome::Opened, formats[chosen].resolution(), {}};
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
