#include "ProcessRun.h"

#include <QProcess>

QStringList ProcessRun::outLines() const { return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts); }

QStringList ProcessRun::errLines() const { return QString::fromUtf8(err).split(u'\n', Qt::SkipEmptyParts); }

ProcessRun ProcessRun::of(const QString& program, const QStringList& arguments,
                          const QProcessEnvironment& environment, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}
