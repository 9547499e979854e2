#pragma once

#include "Sources/CameraDevices.h"

#include <QImage>
#include <QStringList>

#include <memory>
#include <optional>

// A stand-in for the computer's cameras, behind the same interface as Qt Multimedia's: devices
// attached and detached at will, a system default, and cameras that open with a chosen outcome
// and active format, can be held inside their opening until the test releases them, and deliver
// the pictures the test hands them. Every call a camera gets is logged ("open ID", "start ID",
// "stop ID", and "released ID" when a held opening returns) with the thread it ran on. The test's calls are
// main thread; the cameras' calls come from the capture context.
class FakeCameraSystem {
public:
    struct Behaviour {
        CaptureOpening::Outcome outcome = CaptureOpening::Outcome::Opened;
        QSize format{1280, 720};
        QString reason;    // of a Failed opening
        bool held = false; // open() waits for release()
    };

    FakeCameraSystem();
    ~FakeCameraSystem();

    // What services.devices gets; it stays valid after this object is gone.
    CaptureDeviceSystem system() const;

    // Opens with a 1280 × 720 format, at once.
    void attach(const CaptureDevice& device);
    void attach(const CaptureDevice& device, Behaviour behaviour);
    void detach(const QString& id);
    void setDefault(std::optional<QString> id);
    // Lets the held opening of the device return (and any later one of it).
    void release(const QString& id);
    // Waits (at most 5 s) until an opening of the device is held.
    bool waitUntilHeld(const QString& id);

    QStringList events() const;
    // The pixel budget of every opening, in order.
    QList<std::optional<int>> budgets() const;
    // True when every camera call ran off the main thread.
    bool offMainThread() const;
    // Hands the picture to every started camera; their count.
    int deliver(const QImage& image);
    // Makes every started camera that has not delivered report a failure to start.
    void failStart(const QString& reason);

    struct State;

private:
    std::shared_ptr<State> m_state;
};
