#pragma once

#include "Sources/CaptureCamera.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One attached video capture device, as Vistrel needs it: its stable identifier
// (what a camera's deviceID stores) and its name.
struct CaptureDevice {
    QString id;
    QString name;
    bool operator==(const CaptureDevice&) const = default;
};

// The capture devices of the system: what is attached, the system's default, and opening one.
// Nothing is cached, each call asks again. Main thread. The default reports none and opens
// none; the application hands in Qt Multimedia's, tests a stand-in.
struct CaptureDeviceSystem {
    std::function<QList<CaptureDevice>()> all = [] { return QList<CaptureDevice>(); };
    std::function<std::optional<CaptureDevice>()> systemDefault = [] {
        return std::optional<CaptureDevice>();
    };
    // A handle for one session of the device, or none when it is no longer attached. Making it
    // touches no hardware: the session opens it on its capture context.
    std::function<std::unique_ptr<CaptureCamera>(const CaptureDevice& device)> open =
        [](const CaptureDevice&) { return std::unique_ptr<CaptureCamera>(); };
};

// Lookups of the attached cameras.
namespace CameraDevices {
// The attached cameras as Qt Multimedia reports them, opened through Qt Multimedia.
CaptureDeviceSystem qtMultimedia();
// A device by identifier (none when not attached, no fallback); an empty identifier gives
// the system's default camera, else the first device, else none.
std::optional<CaptureDevice> find(const CaptureDeviceSystem& system, const QString& id);
} // namespace CameraDevices
