#pragma once

#include "Net/HTTPStream.h"
#include "Stream/Picture.h"
#include "Stream/StreamHint.h"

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
    // What the answer says of the address: a stream (none), or why it is none (before the error
    // of a body that ended).
    using HintCallback = std::function<void(const std::optional<StreamHint>& hint)>;
    // How pictures are turned, asked before each decode on the worker thread.
    using TurnSource = std::function<PictureTurn()>;

    MJPEGConnection(const QNetworkRequest& request, std::optional<int> maxPixelSize,
                    std::shared_ptr<DecoderPool> decoders, HTTPStream::Timeouts timeouts,
                    WorkerRegistry& workers, FrameCallback onFrame, ErrorCallback onError,
                    HintCallback onHint = nullptr, TurnSource turn = {});
    ~MJPEGConnection();
    MJPEGConnection(const MJPEGConnection&) = delete;
    MJPEGConnection& operator=(const MJPEGConnection&) = delete;

    // Ends the transfer silently; no callback runs after the worker sees it. Safe to repeat.
    void cancel();

    // Why an answer of this content type whose body ended is no stream: a web page, or single
    // pictures (a snapshot address: the connection gives this hint only when the body brought
    // one picture at most); none for anything else.
    static std::optional<StreamHint> hintFor(const QByteArray& contentType);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
