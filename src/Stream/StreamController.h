#pragma once

#include "Sources/CameraSource.h"

#include <QImage>
#include <QObject>
#include <QUrl>

#include <cstdint>
#include <mutex>
#include <optional>

class Keychain;
class Settings;
class CaptureSession; // local camera transport (later)
class PlayerEngine;   // video player transport (later)

// What a controller shows the user.
struct StreamStatus {
    enum class Kind { Idle, Connecting, Live, Failed };
    Kind kind = Kind::Idle;
    QString message; // Failed only

    static StreamStatus idle() { return {}; }
    static StreamStatus connecting() { return {Kind::Connecting, {}}; }
    static StreamStatus live() { return {Kind::Live, {}}; }
    static StreamStatus failed(QString message) { return {Kind::Failed, std::move(message)}; }
    bool operator==(const StreamStatus&) const = default;
};

// The latest-picture mailbox between a background context and the main thread.
class FrameSlot {
public:
    // Replaces the waiting picture; true when the slot was empty (a hand-over must be scheduled).
    bool put(QImage image, int64_t gen);
    // Takes the waiting picture, if any, and empties the slot.
    std::optional<std::pair<QImage, int64_t>> take();

private:
    std::mutex m_lock;
    QImage m_image;
    int64_t m_gen = 0;
    bool m_full = false;
};

// Runs the live picture of one camera: one transport at a time, chosen by the camera's kind,
// with status, retry schedule and the newest decoded picture. Lives on the main thread;
// transports report from their own contexts only through post() and postError().
class StreamController : public QObject {
    Q_OBJECT
    Q_PROPERTY(StreamStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QImage frame READ frame NOTIFY frameChanged)
    Q_PROPERTY(bool playerReady READ playerReady NOTIFY playerReadyChanged)
    Q_PROPERTY(double aspect READ aspect NOTIFY aspectChanged)

public:
    explicit StreamController(QObject* parent = nullptr);
    StreamController(Settings& settings, const Keychain& keychain, QObject* parent = nullptr);
    ~StreamController() override;

    const StreamStatus& status() const;
    const QImage& frame() const;
    bool playerReady() const;
    double aspect() const;
    const std::optional<CameraSource>& source() const;
    CaptureSession* captureSession() const;
    PlayerEngine* player() const;

    // Bound on the longer side of decoded pictures; set before start().
    std::optional<int> maxPixelSize() const;
    void setMaxPixelSize(std::optional<int> size);
    // Live HLS address of a Home Assistant camera, for the browser hand-off.
    std::optional<QUrl> hlsURL() const;

    void start(const std::optional<CameraSource>& source);
    void stop();

    static std::optional<double> savedAspect(const QUuid& id, Settings& settings);

signals:
    void statusChanged();
    void frameChanged();
    void playerReadyChanged();
    void aspectChanged();
    void sourceChanged();
    void captureSessionChanged();
    void playerChanged();
    void hlsURLChanged();

    // (the implementation adds the transport-facing operations and private state)
};
