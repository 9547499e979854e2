#pragma once

#include <QUuid>

// What the settings window's detail shows: one camera's editor or the General page.
struct SettingsPage {
    enum class Kind { Camera, General };
    Kind kind = Kind::General;
    QUuid id;

    static SettingsPage camera(const QUuid& id) { return {Kind::Camera, id}; }
    static SettingsPage general() { return {Kind::General, {}}; }
    bool operator==(const SettingsPage&) const = default;
};
