/*
 * Reads process facts straight from /proc, which ties it to Linux. childrenOf() walks the numbered
 * folders and keeps those whose stat line names the given parent. The results are snapshots:
 * processes may come and go during the walk.
 */
#include "ProcessList.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>

namespace {

// QDir::System keeps links with no file behind them, as sockets and pipes have in /proc/self/fd.
// The folder being read may itself count as open, so compare two counts.
int entries(const QString& path)
{
    return int(QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

} // namespace

QList<ProcessList::Child> ProcessList::childrenOf(pid_t parent)
{
    QList<Child> children;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : pids) {
        bool number = false;
        const pid_t pid = pid_t(name.toInt(&number));
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // The process may have ended since the folder was listed.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses, so read after the last ')'.
        const QByteArray line = stat.readAll();
        // "42 (a) b) S 7 1" leaves "S 7 1": field 0 is the state and field 1 the parent.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[1].toInt() != parent)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        const QByteArray arguments = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
        // Arguments are separated by zero bytes. A zombie has none, so its program is empty.
        children.append({pid, QString::fromLocal8Bit(arguments.left(arguments.indexOf('\0'))),
                         fields[0].isEmpty() ? '?' : fields[0][0]});
    }
    return children;
}

int ProcessList::openFiles() { return entries(QStringLiteral("/proc/self/fd")); }

int ProcessList::threads() { return entries(QStringLiteral("/proc/self/task")); }

// Signal 0 checks the process without sending anything; EPERM means that it exists but may not be
// signalled.
bool ProcessList::exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }
