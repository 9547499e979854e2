#pragma once

#include "Stream/Transport.h"

#include <memory>

class CaptureSession;

// A camera attached to this computer: its CaptureSession opens, starts and stops the device on
// the controller's capture context, and is the run's video output once the device is open.
class DeviceTransport : public Transport {
public:
    explicit DeviceTransport(const Setup& setup);
    ~DeviceTransport() override;

    void start() override;
    // Queues the device's stop behind its start.
    void stop() override;
    // The session's newest frame, as captured (already turned).
    bool offersPicture() const override;
    void takePicture(std::function<void(const QImage&)> done) override;

private:
    void opened(QSize format);

    const Setup m_setup;
    std::unique_ptr<CaptureSession> m_session;
};
