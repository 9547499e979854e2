#pragma once

#include "Stream/FFmpegProcess.h"
#include "Stream/StreamReporter.h"

#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class HttpFetch;
struct StreamServices;

// One run of an ffmpeg camera. ffmpeg makes its own requests, outside the request policy, so for
// an http or https address the run first asks where the address leads, under the policy (its
// redirects, its certificate checks, its rule that credentials stay with their origin), and then
// runs ffmpeg on the final address, with the camera's headers only if that is still their origin.
// ffmpeg itself then follows no redirect and verifies the certificate again. Other addresses
// (rtsp, a file) go to ffmpeg as they are. Main thread; destroying it ends whatever runs.
class FFmpegCamera {
public:
    struct Setup {
        QString program;                // the ffmpeg to run
        QString address;                // trimmed, not empty
        QMap<QString, QString> headers; // the camera's, for http and https
        std::optional<int> maxPixelSize;
    };
    FFmpegCamera(Setup setup, StreamServices& services, StreamReporter reporter);
    ~FFmpegCamera();
    FFmpegCamera(const FFmpegCamera&) = delete;
    FFmpegCamera& operator=(const FFmpegCamera&) = delete;

    // Starts the run. A failure found at once (a header that cannot be sent, ffmpeg that cannot
    // start) is returned instead of reported; later ones go through the reporter.
    std::optional<FFmpegProcess::Failure> start();

private:
    std::optional<FFmpegProcess::Failure> launch(const QString& address,
                                                 const QMap<QString, QString>& headers);

    Setup m_setup;
    StreamServices& m_services;
    StreamReporter m_reporter;
    std::unique_ptr<HttpFetch> m_resolve;
    std::unique_ptr<FFmpegProcess> m_process;
};
