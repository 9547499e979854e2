#pragma once

#include "Stream/StreamController.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include <sys/types.h>

class WorkerRegistry;

// A running ffmpeg child that decodes a camera's stream into JPEG pictures on its standard output.
// One reader thread per process feeds standard output, in order, to a FrameAssembler, keeps the
// last line of standard error, and reaps the child when it ends; its pictures and its end reach
// the controller through the StreamReporter. Created and stopped on the main thread; stopping
// never waits for the child.
//
// The child never outlives Vistrel: it gets SIGKILL from the kernel when the thread that started
// it ends, which for the main thread means when Vistrel ends, however it ends.
class FFmpegProcess {
public:
    // ffmpeg's arguments for a trimmed address, the camera's headers (sent only to http and https
    // addresses) and the picture budget (1280 px wide without one).
    static QStringList arguments(const QString& address, const QMap<QString, QString>& headers,
                                 std::optional<int> maxPixelSize);

    struct Started {
        std::unique_ptr<FFmpegProcess> process; // none when it could not start
        QString error;                          // then the system's reason
    };
    // Runs program with arguments, standard input on the null device, from the calling thread,
    // which must live as long as the process does (the main thread). A child that exits by itself
    // is reported with retry: "ffmpeg: " and its last error line, or its exit code when it said
    // nothing. After stop() nothing is reported.
    // The registry counts the reader until the child is reaped.
    static Started start(const QString& program, const QStringList& arguments,
                         std::optional<int> maxPixelSize, StreamReporter reporter,
                         std::chrono::milliseconds killAfter, WorkerRegistry& workers);

    ~FFmpegProcess();
    FFmpegProcess(const FFmpegProcess&) = delete;
    FFmpegProcess& operator=(const FFmpegProcess&) = delete;

    // Stops reading and asks the child to terminate (SIGTERM; SIGKILL if it is still there
    // killAfter later). It is reaped in the background. Safe to repeat.
    void stop();

    pid_t pid() const;

    struct Shared;

private:
    explicit FFmpegProcess(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> m_shared;
};
