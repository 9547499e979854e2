/*
 * Turns the camera's settings into a request when started and leaves the polling to a SnapshotLoop
 * until stop() cancels it.
 */
#include "Stream/SnapshotTransport.h"

#include "Stream/SnapshotLoop.h"
#include "Stream/StreamServices.h"
#include "Stream/VideoOutput.h"

SnapshotTransport::SnapshotTransport(const Setup& setup)
    : m_setup(setup)
{
}

SnapshotTransport::~SnapshotTransport() = default;

void SnapshotTransport::start()
{
    const auto request = m_setup.camera.request(m_setup.keychain, m_setup.services.durations.requestTimeout);
    if (!request) {
        m_setup.reporter.fail(QStringLiteral("The address is not valid."), false);
        return;
    }
    // On a repeated start this destroys the previous loop, whose destructor cancels it.
    m_loop = std::make_unique<SnapshotLoop>(m_setup.reporter, *request, m_setup.camera.interval,
                                            m_setup.maxPixelSize, m_setup.services);
    m_setup.reporter.setVideoOutput(VideoOutput::frame());
    m_loop->begin();
}

void SnapshotTransport::stop()
{
    // There is no loop before start(), or when the address was refused.
    if (m_loop)
        m_loop->cancel();
}
