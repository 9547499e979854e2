#pragma once

#include "Stream/StreamController.h"
#include "Stream/StreamHint.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include <sys/types.h>

class DecoderPool;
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
    // What ffmpeg is allowed and where its input comes from.
    struct Input {
        QString address; // trimmed; for http and https the address the request policy led to
        // Sent only to http and https addresses, whose redirects ffmpeg then does not follow. With
        // them ffmpeg reads only formats that make no further requests (not HLS or DASH, whose
        // playlists name other addresses).
        QMap<QString, QString> headers;
        // Certificates trusted for https (a PEM file); the system's store when empty.
        QString caFile;
    };
    // ffmpeg's arguments for an input and the picture budget (1280 px wide without one). Only the
    // protocols the address's scheme needs are allowed: an answer cannot make ffmpeg open others
    // (an SDP file would have it listen on UDP ports).
    static QStringList arguments(const Input& input, std::optional<int> maxPixelSize);

    // The sentence for a child that ended: its last error line after "ffmpeg: ", the exit code
    // when it said nothing, or a plain cause recognised in its last two lines; and, for the
    // common causes it names there (refused, not found, unauthorised, timed out, an unknown
    // host), a hint in plain words.
    struct Failure {
        QString message;
        bool retry = true;
        std::optional<StreamHint> hint;
    };
    static Failure failure(const QString& lastLine, const QString& lineBefore, int exitCode);
    static std::optional<StreamHint> hint(const QString& lastLine, const QString& lineBefore);
    // ffmpeg's notices on standard error that are no failure (it goes on after them).
    static bool passingNotice(const QString& line);

    struct Limits {
        std::chrono::milliseconds killAfter; // a stopped child still running then gets SIGKILL
        std::chrono::milliseconds idle;      // no picture for this long ends the child, with a failure
        qint64 dataBytes = 0;                // the child's data size limit; 0: none
    };

    struct Started {
        std::unique_ptr<FFmpegProcess> process; // none when it could not start
        QString error;                          // then the system's reason
    };
    // Runs program with arguments, standard input on the null device, from the calling thread,
    // which must live as long as the process does (the main thread). A child that exits by itself
    // is reported as failure() words it; one that sends no picture for limits.idle is ended and
    // reported as silent. After stop() nothing is reported.
    // The registry counts the reader until the child is reaped.
    static Started start(const QString& program, const QStringList& arguments,
                         std::optional<int> maxPixelSize, std::shared_ptr<DecoderPool> decoders,
                         StreamReporter reporter, Limits limits, WorkerRegistry& workers);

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
