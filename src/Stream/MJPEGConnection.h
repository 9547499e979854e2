#pragma once

#include "Net/HttpStream.h"

#include <QImage>
#include <QNetworkRequest>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// One streaming HTTP response (typically multipart MJPEG) read on its own worker thread: every
// chunk goes to a FrameAssembler there, and pictures and failures leave through the callbacks,
// which run on that thread. HTTP errors, network errors, an idle stall and the end of the body
// are reported once each; cancellation is silent. Created and destroyed on the main thread;
// destruction cancels without waiting for the worker.
class MJPEGConnection {
public:
    using FrameCallback = std::function<void(const QImage& image)>;
    using ErrorCallback = std::function<void(const QString& message, bool retry)>;

    MJPEGConnection(const QNetworkRequest& request, std::optional<int> maxPixelSize,
                    HttpStream::Timeouts timeouts, FrameCallback onFrame, ErrorCallback onError);
    ~MJPEGConnection();
    MJPEGConnection(const MJPEGConnection&) = delete;
    MJPEGConnection& operator=(const MJPEGConnection&) = delete;

    // Ends the transfer silently; no callback runs after the worker sees it. Safe to repeat.
    void cancel();

    // Worker threads still winding down (cancelled connections finish in the background).
    static int runningWorkers();
    // Waits until every worker thread has ended, at most timeout; true when none is left.
    // For shutdown paths that must not exit under a running thread.
    static bool waitForWorkers(std::chrono::milliseconds timeout);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
