#pragma once

#include "Stream/StreamReporter.h"
#include "Stream/Transport.h"

#include <QNetworkRequest>

#include <memory>
#include <optional>

class MJPEGConnection;

// A camera that streams its pictures over HTTP (multipart MJPEG), read by an MJPEGConnection on a
// thread of its own; its pictures become the controller's frame.
class MJPEGTransport : public Transport {
public:
    explicit MJPEGTransport(const Setup& setup);
    // An already built request (the Home Assistant proxy stream).
    MJPEGTransport(QNetworkRequest request, StreamServices& services, std::optional<int> maxPixelSize,
                   StreamReporter reporter);
    ~MJPEGTransport() override;

    void start() override;
    void stop() override;

private:
    std::optional<QNetworkRequest> m_request;
    StreamServices& m_services;
    const std::optional<int> m_maxPixelSize;
    const StreamReporter m_reporter;
    std::unique_ptr<MJPEGConnection> m_connection;
};
