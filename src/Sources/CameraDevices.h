#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One attached video capture device, as Vistrel needs it: its stable identifier
// (what a camera's deviceID stores) and its name.
struct CaptureDevice {
    QString id;
    QString name;
    bool operator==(const CaptureDevice&) const = default;
};

// What the system reports about capture devices; nothing is cached, each call asks again.
// The default reports none; the application hands in Qt Multimedia's, tests a stand-in.
struct CaptureDeviceSystem {
    std::function<QList<CaptureDevice>()> all = [] { return QList<CaptureDevice>(); };
    std::function<std::optional<CaptureDevice>()> systemDefault = [] {
        return std::optional<CaptureDevice>();
    };
};

// Lookups of the attached cameras.
namespace CameraDevices {
// The attached cameras as Qt Multimedia reports them.
CaptureDeviceSystem qtMultimedia();
// A device by identifier (none when not attached, no fallback); an empty identifier gives
// the system's default camera, else the first device, else none.
std::optional<CaptureDevice> find(const CaptureDeviceSystem& system, const QString& id);
} // namespace CameraDevices
