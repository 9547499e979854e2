#pragma once

#include "Stream/UniqueFd.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include <sys/types.h>

// How Vistrel starts a program of its own (ffmpeg, a player): an argument list, never a shell;
// only the descriptors given, at the numbers given; Vistrel's environment without its secrets
// (withheldVariables); its own process group; every signal at its
// default; an optional data size limit; and SIGKILL from the kernel when the thread that started
// it ends, which for the main thread means when Vistrel ends, however it ends. Any thread (the
// thread matters for the end, above).
class ChildProcess {
public:
    struct Options {
        QString program;
        QStringList arguments; // after the program's own name
        // The child's descriptors 0, 1, 2, …: a descriptor of the caller's for each (duplicated;
        // -1 gives the null device). Nothing else of Vistrel's reaches the child.
        std::vector<int> descriptors;
        qint64 dataBytes = 0; // the child's data size limit; 0: none
    };
    // Variables of Vistrel's environment that no child gets: the probe's token.
    static const QStringList& withheldVariables();
    struct Started {
        pid_t pid = -1;
        UniqueFd pidfd; // readable once the child has ended; invalid on kernels before 5.3
        int error = 0;  // the system's reason when it could not start (exec included)
    };
    static Started spawn(const Options& options);

    // Waits for a child that has ended or is about to (SIGKILL was sent); its raw wait status, or
    // none when it cannot be had (someone else reaped it).
    static std::optional<int> reap(pid_t pid);
    // The exit code; for a child ended by a signal, the signal's number; -1 when unknown.
    static int terminationCode(std::optional<int> status);
    // Signals the child's process group (what it started too), or the child alone.
    static void signal(pid_t pid, int signal);
    // A pipe whose ends are close-on-exec and above standard input, output and error.
    static bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd);
};
