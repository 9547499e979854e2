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

// What the system reports about capture devices. The default reads Qt Multimedia; tests and
// machines without cameras put a stand-in here.
struct CaptureDeviceSystem {
    std::function<QList<CaptureDevice>()> all;
    std::function<std::optional<CaptureDevice>()> systemDefault;
};

// Lookups of the attached cameras; nothing is cached, each call asks the system again.
namespace CameraDevices {
QList<CaptureDevice> all();
// A device by identifier (none when not attached, no fallback); an empty identifier gives
// the system's default camera, else the first device, else none.
std::optional<CaptureDevice> find(const QString& id);

// Replaces the system queried; an empty system restores Qt Multimedia.
void setSystem(CaptureDeviceSystem system);
} // namespace CameraDevices
