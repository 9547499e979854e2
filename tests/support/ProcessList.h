#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

// What /proc says about processes: for tests that check that children end and that nothing
// is left open or running.
namespace ProcessList {
// The processes whose parent is `parent`, with the program they run (argv[0]).
struct Child {
    pid_t pid = 0;
    QString program;
    char state = '?'; // R, S, Z, ... as in /proc/PID/stat
};
QList<Child> childrenOf(pid_t parent);
// Open file descriptors and threads of this process.
int openFiles();
int threads();
// Whether a process with this id exists (a zombie counts).
bool exists(pid_t pid);
} // namespace ProcessList
