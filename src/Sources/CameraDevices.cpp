#include "Sources/CameraDevices.h"

#include <QCameraDevice>
#include <QMediaDevices>

namespace {

CaptureDevice fromQt(const QCameraDevice& device)
{
    return {QString::fromUtf8(device.id()), device.description()};
}

CaptureDeviceSystem qtSystem()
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
    };
}

CaptureDeviceSystem& current()
{
    static CaptureDeviceSystem system = qtSystem();
    return system;
}

} // namespace

QList<CaptureDevice> CameraDevices::all() { return current().all(); }

std::optional<CaptureDevice> CameraDevices::find(const QString& id)
{
    if (!id.isEmpty()) {
        for (const CaptureDevice& device : all())
            if (device.id == id)
                return device;
        return std::nullopt;
    }
    if (auto device = current().systemDefault())
        return device;
    const QList<CaptureDevice> devices = all();
    if (devices.isEmpty())
        return std::nullopt;
    return devices.first();
}

void CameraDevices::setSystem(CaptureDeviceSystem system)
{
    current() = (system.all && system.systemDefault) ? std::move(system) : qtSystem();
}
