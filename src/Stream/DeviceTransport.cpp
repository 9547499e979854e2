/*
 * Runs a camera attached to the computer by looking up its device ID, opening the device and
 * handing it to a CaptureSession. A missing device is reported at once by start(); otherwise the
 * session's opened signal leads to opened(), which gives the reporter the picture size, the video
 * output and then the live state. Pictures asked for come from the same session, so there are none
 * until start() has found a device.
 */
#include "Stream/DeviceTransport.h"

#include "Sources/CameraDevices.h"
#include "Sources/CaptureCamera.h"
#include "Stream/CaptureSession.h"
#include "Stream/StreamServices.h"
#include "Stream/VideoOutput.h"

DeviceTransport::DeviceTransport(const Setup& setup)
    : m_setup(setup)
{
}

DeviceTransport::~DeviceTransport() = default;

void DeviceTransport::start()
{
    CaptureDeviceSystem& devices = m_setup.services.devices;
    const auto device = CameraDevices::find(devices, m_setup.camera.deviceID);
    std::unique_ptr<CaptureCamera> camera = device ? devices.open(*device) : nullptr;
    if (!camera) {
        // Retried: a camera plugged in meanwhile is found by the next attempt.
        if (m_setup.camera.deviceID.isEmpty())
            m_setup.reporter.failForLackOfCamera(QStringLiteral("No camera is connected."));
        else
            m_setup.reporter.fail(QStringLiteral("This camera is not connected."), true);
        return;
    }
    m_session = std::make_unique<CaptureSession>(std::move(camera), m_setup.maxPixelSize,
                                                 m_setup.captureQueue, m_setup.reporter);
    // Connected before open(), so that the signal cannot be missed.
    QObject::connect(m_session.get(), &CaptureSession::opened, m_session.get(),
                     [this](QSize format) { opened(format); });
    m_session->open();
}

void DeviceTransport::stop()
{
    if (m_session)
        m_session->stop();
}

void DeviceTransport::opened(QSize format)
{
    // The picture's shape is known before its first frame.
    if (!format.isEmpty())
        m_setup.reporter.setVideoSize(format);
    m_setup.reporter.setVideoOutput(VideoOutput::capture(m_session.get()));
    m_setup.reporter.live();
}

bool DeviceTransport::offersPicture() const { return m_session && !m_session->picture().isNull(); }

void DeviceTransport::takePicture(std::function<void(const QImage&)> done)
{
    // Answers before returning, with a null image when there is no session.
    done(m_session ? m_session->picture() : QImage());
}
