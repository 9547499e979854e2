#pragma once

#include "Net/HTTPStream.h"
#include "Stream/Picture.h"

#include <QImage>
#include <QNetworkRequest>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DecoderPool;
class WorkerRegistry;

// One streaming HTTP response (typically multipart MJPEG) read on its own worker thread: every
// chunk goes to a FrameAssembler there, and pictures and failures leave through the callbacks,
// which run on that thread. HTTP errors, network errors, an idle stall and the end of the body
// are reported once each; cancellation is silent. Created and destroyed on the main thread;
// destruction cancels without waiting for the worker, which the registry counts until its thread
// has ended.
class MJPEGConnection {
public:
    using FrameCallback = std::function<void(const Picture& picture)>;
    using ErrorCallback = std::function<void(const QString& message, bool retry)>;
    // How pictures are turned, asked before each decode on the worker thread.
    using TurnSource = std::function<PictureTurn()>;

    MJPEGConnection(const QNetworkRequest& request, std::optional<int> maxPixelSize,
                    std::shared_ptr<DecoderPool> decoders, HTTPStream::Timeouts timeouts,
                    WorkerRegistry& workers, FrameCallback onFrame, ErrorCallback onError,
                    TurnSource turn = {});
    ~MJPEGConnection();
    MJPEGConnection(const MJPEGConnection&) = delete;
    MJPEGConnection& operator=(const MJPEGConnection&) = delete;

    // Ends the transfer silently; no callback runs after the worker sees it. Safe to repeat.
    void cancel();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
