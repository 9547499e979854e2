#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

// What opening a capture device gave: the device running with its active format, the user's
// access to it refused, or another failure with the platform's reason.
struct CaptureOpening {
    enum class Outcome { Opened, Refused, Failed };
    Outcome outcome = Outcome::Failed;
    QSize format;   // Opened: the active format in pixels (empty when the device does not say)
    QString reason; // Failed: the platform's own words
};

// One capture device, opened for one session. It is made on the main thread (a cheap handle),
// then opened, started, stopped and destroyed on its controller's serial capture context, whose
// calls may block on the hardware. Qt Multimedia's is the real one; tests stand in their own.
class CaptureCamera {
public:
    // Any thread; called until stop() returns.
    using FrameCallback = std::function<void(const QImage& image)>;
    // Any thread; a failure that the device reports after open() but before its first frame.
    using ErrorCallback = std::function<void(const QString& reason)>;

    virtual ~CaptureCamera() = default;

    // The access check and the choice of the active format: the best the device offers, within
    // maxPixelSize on its longer side when given and the device has such a format. Blocking.
    virtual CaptureOpening open(std::optional<int> maxPixelSize) = 0;
    // Starts delivering frames (after an Opened open()). Blocking.
    virtual void start(FrameCallback onFrame, ErrorCallback onError) = 0;
    // Ends delivery: no callback runs once it returns. Blocking; safe without a start.
    virtual void stop() = 0;
};
