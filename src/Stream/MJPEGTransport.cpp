/*
 * Turns a camera, or an already built request, into a running MJPEGConnection. The constructors
 * only settle the request; start() makes the connection, whose callbacks bring pictures, errors,
 * hints and the turn back through the reporter, and stop() destroys it.
 */
#include "Stream/MJPEGTransport.h"

#include "Stream/MJPEGConnection.h"
#include "Stream/StreamServices.h"
#include "Stream/VideoOutput.h"

MJPEGTransport::MJPEGTransport(const Setup& setup)
    : m_request(setup.camera.request(setup.keychain, setup.services.durations.requestTimeout))
    , m_services(setup.services)
    , m_maxPixelSize(setup.maxPixelSize)
    , m_reporter(setup.reporter)
{
}

MJPEGTransport::MJPEGTransport(QNetworkRequest request, StreamServices& services,
                               std::optional<int> maxPixelSize, StreamReporter reporter)
    : m_request(std::move(request))
    , m_services(services)
    , m_maxPixelSize(maxPixelSize)
    , m_reporter(std::move(reporter))
{
}

// Defaulted here, where MJPEGConnection is a complete type: the unique_ptr needs that to delete
// it.
MJPEGTransport::~MJPEGTransport() = default;

void MJPEGTransport::start()
{
    // No connection is made in this case, so a later stop() resets a pointer that is already null.
    if (!m_request) {
        m_reporter.fail(QStringLiteral("The address is not valid."), false);
        return;
    }
    const Durations& durations = m_services.durations;
    // Each callback holds its own copy of the reporter and not this, so one that still runs after
    // stop() does not reach into the transport.
    m_connection = std::make_unique<MJPEGConnection>(
        *m_request, m_maxPixelSize, m_services.decoders,
        HTTPStream::Timeouts{durations.mjpegIdleTimeout, durations.responseHeadTimeout}, m_services.workers,
        [report = m_reporter](const Picture& picture) { report.post(picture); },
        [report = m_reporter](const QString& message, bool retry) { report.postError(message, retry); },
        [report = m_reporter](const std::optional<StreamHint>& hint) { report.postHint(hint); },
        [report = m_reporter] { return report.turn(); });
    m_reporter.setVideoOutput(VideoOutput::frame());
}

// Cancels silently, without waiting for the connection's thread.
void MJPEGTransport::stop() { m_connection.reset(); }
