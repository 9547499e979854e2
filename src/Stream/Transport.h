#pragma once

#include "Sources/CameraSource.h"
#include "Stream/StreamReporter.h"

#include <QImage>

#include <functional>
#include <optional>

class CaptureQueue;
class Keychain;
struct StreamServices;

// One run of one camera: whatever brings its pictures (a connection, a polling loop, a child
// process, a device, a player) and everything that needs. It reports only through its
// StreamReporter, and owns what it runs: destroying it ends all of it. Main thread.
class Transport {
public:
    // What every run is started with. Everything referenced outlives the transport.
    struct Setup {
        CameraSource camera;
        StreamServices& services;
        const Keychain& keychain;
        // Bound on the longer side of decoded pictures.
        std::optional<int> maxPixelSize;
        // The controller's serial capture context (used by local cameras only, which must never
        // start a device before the previous run's stop of it).
        CaptureQueue& captureQueue;
        StreamReporter reporter;
    };

    virtual ~Transport() = default;

    // Begins the run. What is wrong at once (an invalid address, a missing token) is reported
    // before this returns, through the reporter's main-thread fail().
    virtual void start() = 0;
    // Silences the run at once: nothing is reported after this returns, and what runs is ended
    // or told to end. The transport itself may be the caller (an observer of what it reported
    // stopped the controller), so it is destroyed only on a later turn.
    virtual void stop() = 0;

    // For a run whose video output is not the controller's decoded picture (a device's session, a
    // player): whether it has a picture to save now, and that picture at the camera's own size,
    // turned as the run shows it (StreamReporter::turn()). `done` runs on the main thread, at once
    // or later (a player asks its own process), with a null image when there is none; never
    // after stop(). Runs without one say so.
    virtual bool offersPicture() const { return false; }
    virtual void takePicture(std::function<void(const QImage&)> done) { done({}); }
};
