#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A program run to its end, bounded: its exit status (-1 when it crashed or did not end in
// time, then killed) and what it wrote.
struct ProcessRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // Standard output or error as lines, empty ones left out.
    QStringList outLines() const;
    QStringList errLines() const;

    static ProcessRun of(const QString& program, const QStringList& arguments,
                         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                         int timeoutMs = 30000);
};
