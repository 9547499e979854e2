#pragma once

#include "Stream/FFmpegProcess.h"
#include "Stream/StreamReporter.h"
#include "Stream/Transport.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class HTTPFetch;
struct StreamServices;

// One run of an ffmpeg camera. ffmpeg makes its own requests, outside the request policy, so for
// an http or https address the run first asks where the address leads, under the policy (its
// redirects, its certificate checks, its rule that credentials stay with their origin), and then
// runs ffmpeg on the final address, with the camera's headers only if that is still their origin.
// ffmpeg itself then follows no redirect and verifies the certificate again. Other addresses
// (rtsp, a file) go to ffmpeg as they are. Its pictures become the controller's frame. Main
// thread; destroying it ends whatever runs.
class FFmpegCamera : public Transport {
public:
    explicit FFmpegCamera(const Transport::Setup& setup);
    ~FFmpegCamera() override;
    FFmpegCamera(const FFmpegCamera&) = delete;
    FFmpegCamera& operator=(const FFmpegCamera&) = delete;

    void start() override;
    // Stops reading and terminates the child; a report of it still on its way is stale.
    void stop() override;

private:
    // A failure found at once (no ffmpeg, an invalid address, a header that cannot be sent,
    // ffmpeg that cannot start) is returned; later ones go through the reporter.
    std::optional<FFmpegProcess::Failure> begin();
    std::optional<FFmpegProcess::Failure> launch(const QString& address,
                                                 const QMap<QString, QString>& headers);

    QString m_program;                      // the ffmpeg to run
    const QString m_address;                // trimmed
    const QMap<QString, QString> m_headers; // the camera's, for http and https
    const std::optional<int> m_maxPixelSize;
    StreamServices& m_services;
    StreamReporter m_reporter;
    std::unique_ptr<HTTPFetch> m_resolve;
    std::unique_ptr<FFmpegProcess> m_process;
};
