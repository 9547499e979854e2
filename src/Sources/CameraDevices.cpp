/*
 * Connects the device lookups to Qt Multimedia and finds a camera by its stored identifier. Each
 * of the three functions asks Qt anew, so a camera plugged in or removed shows up at the next
 * call.
 */
#include "Sources/CameraDevices.h"

#include "Sources/QtCaptureCamera.h"

#include <QCameraDevice>
#include <QMediaDevices>

namespace {

// Qt gives the identifier as bytes. Opening a device decodes it the same way before comparing, so
// the two conversions have to stay alike.
CaptureDevice fromQt(const QCameraDevice& device)
{
    return {QString::fromUtf8(device.id()), device.description()};
}

} // namespace

CaptureDeviceSystem CameraDevices::qtMultimedia()
{
    return {
        [] {
            QList<CaptureDevice> devices;
            for (const QCameraDevice& device : QMediaDevices::videoInputs())
                devices.append(fromQt(device));
            return devices;
        },
        []() -> std::optional<CaptureDevice> {
            const QCameraDevice device = QMediaDevices::defaultVideoInput();
            if (device.isNull())
                return std::nullopt;
            return fromQt(device);
        },
        [](const CaptureDevice& wanted) -> std::unique_ptr<CaptureCamera> {
            // Only the identifier has to match, so a device whose name has changed still opens.
            for (const QCameraDevice& device : QMediaDevices::videoInputs())
                if (QString::fromUtf8(device.id()) == wanted.id)
                    return std::make_unique<QtCaptureCamera>(device);
            return nullptr;
        },
    };
}

std::optional<CaptureDevice> CameraDevices::find(const CaptureDeviceSystem& system, const QString& id)
{
    if (!id.isEmpty()) {
        for (const CaptureDevice& device : system.all())
            if (device.id == id)
                return device;
        // A camera chosen by identifier is not replaced by another one when it is unplugged.
        return std::nullopt;
    }
    if (auto device = system.systemDefault())
        return device;
    const QList<CaptureDevice> devices = system.all();
    if (devices.isEmpty())
        return std::nullopt;
    return devices.first();
}
