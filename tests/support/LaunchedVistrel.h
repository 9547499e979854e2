#pragma once

#include "Sources/CameraSource.h"

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <utility>

class TraySession;

// The real vistrel (the build's own, VISTREL_BINARY) on a tray session's display and bus, with a
// home and a runtime folder of its own, started at once; killed at the end if it still runs.
class LaunchedVistrel {
public:
    struct Setup {
        // Written to its settings before it starts, the first camera selected; none: no settings
        // file at all.
        std::optional<QList<CameraSource>> cameras;
        QString viewMode; // empty: the default
        QStringList arguments;
        // Its standard error is kept for standardError() instead of going to the test's own.
        bool keepErrors = false;
        // Added to its environment (a font configuration of its own, say).
        QProcessEnvironment environment;
        // Its AT-SPI bridge on, as on a desktop with a screen reader running.
        bool accessibility = false;
    };

    LaunchedVistrel(const TraySession& session, const Setup& setup);
    ~LaunchedVistrel();
    LaunchedVistrel(const LaunchedVistrel&) = delete;
    LaunchedVistrel& operator=(const LaunchedVistrel&) = delete;

    // A second launch with these arguments, as a desktop makes it: true when it handed them over
    // and ended normally (bounded).
    bool handOver(const QStringList& arguments);
    // What it runs with: its home, runtime folder, display and bus; a second launch with these
    // finds it.
    QProcessEnvironment environment() const { return m_environment; }
    // Its settings file, and the socket it listens on for later launches.
    QString settingsPath() const;
    QString socketPath() const;
    // Ends it as a desktop does when the session ends (SIGTERM), then starts it again in the same
    // home with these arguments: true when it had ended normally (bounded).
    bool restart(const QStringList& arguments);
    // A launch in the same home that runs to its end (bounded): its exit code (-1 when it did
    // not end by itself) and standard error.
    std::pair<int, QString> runToEnd(const QStringList& arguments);

    QProcess process;

private:
    QTemporaryDir m_home;
    QTemporaryDir m_runtime;
    QProcessEnvironment m_environment;
};
