#pragma once

#include "Import/ServerKind.h"
#include "Sources/SourceKind.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One camera a server lists, as Vistrel would show it: a name fit to show, the kind and the
// address (for Home Assistant the server's base address and the entity).
struct FoundCamera {
    QString name;
    SourceKind kind = SourceKind::MJPEG;
    QString url;
    std::optional<QString> entity;
    bool mirror = false;
    // Moonraker's turn of the picture, clockwise in degrees (0, 90, 180 or 270), and its vertical
    // flip: carried for the camera record's turn and flip settings.
    int rotation = 0;
    bool flipVertical = false;

    bool operator==(const FoundCamera&) const = default;
};

// What a server lists, bounded: at most kMaxCameras cameras and as many lines of cameras left
// out (each "NAME: why"); anything beyond is only counted.
struct ServerCameras {
    static constexpr qsizetype kMaxCameras = 200;

    ServerKind server = ServerKind::HomeAssistant;
    QList<FoundCamera> cameras;
    QStringList skipped;
    qsizetype unlisted = 0;

    void add(FoundCamera camera)
    {
        if (cameras.size() < kMaxCameras)
            cameras.append(std::move(camera));
        else
            ++unlisted;
    }
    void skip(const QString& name, const QString& why)
    {
        if (skipped.size() < kMaxCameras)
            skipped.append(name + QStringLiteral(": ") + why);
        else
            ++unlisted;
    }
};
