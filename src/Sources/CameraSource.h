#pragma once

#include "Sources/SourceKind.h"

#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>

class Keychain;
struct CaptureDeviceSystem;

// Canonical camera identifier text: 36 characters, upper-case hexadecimal, hyphenated.
QString canonicalText(const QUuid& id);
// Parses a UUID in its hyphenated 36-character form, either case; nothing else.
std::optional<QUuid> uuidFromText(QStringView text);

// One configured camera: a plain value compared field by field. Secrets are never here;
// a camera's token lives in the token store under canonicalText(id).
struct CameraSource {
    QUuid id;
    QString name;
    SourceKind kind = SourceKind::Device;
    QString url;      // as typed, never trimmed when stored
    QString deviceID; // empty: the system's default camera
    std::optional<QString> entity;
    std::optional<bool> inGrid; // absent: never set, read as "not in the grid"
    bool mirror = false;
    double interval = 2; // seconds between snapshots
    // How the camera is mounted: its picture is turned clockwise by `rotation` degrees (0, 90, 180
    // or 270), then flipped top to bottom when flipVertical; mirror applies after both.
    int rotation = 0;
    bool flipVertical = false;

    bool operator==(const CameraSource&) const = default;
    // Equal but for rotation and flipVertical: the same running camera, turned another way.
    bool sameButTurn(const CameraSource& other) const;
    static bool usableRotation(int degrees)
    {
        return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270;
    }

    // "Authorization" for the camera: its token as Bearer, else the address's credentials as Basic.
    QMap<QString, QString> headers(const Keychain& keychain) const;

    // A GET for the trimmed address with no cache and headers(), that gives up after `timeout`
    // without data; none when the address is empty, does not parse or has no scheme.
    std::optional<QNetworkRequest> request(const Keychain& keychain, std::chrono::milliseconds timeout) const;

    // The short line under the camera's name in the settings list; a device camera's names the
    // device as the system reports it.
    QString subtitle(const CaptureDeviceSystem& devices) const;

    // What the address field says while the address lacks the scheme its kind reads, such as
    // "localhost:8080/video" (which parses with "localhost" as its scheme); none otherwise.
    std::optional<QString> addressHint() const;

    QJsonObject toJson() const;
    // Strict: every required key with its JSON type, a valid id and a known kind; else none. The
    // turn's keys are no such key: missing or unusable, they read as no turn.
    static std::optional<CameraSource> fromJson(const QJsonValue& value);
};

size_t qHash(const CameraSource& source, size_t seed = 0) noexcept;
