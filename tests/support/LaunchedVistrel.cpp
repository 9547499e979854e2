/*
 * Runs the binary named by VISTREL_BINARY in an isolated home, runtime directory and environment,
 * with settings written beforehand. The environment is built once and kept, so that further
 * launches meet the first process's settings and runtime directory. Such launches either replace
 * the first process or run beside it until they end.
 */
#include "LaunchedVistrel.h"

#include "TraySession.h"

#include "Platform/Settings.h"
#include "Sources/SourceStore.h"

#include <QFile>

LaunchedVistrel::LaunchedVistrel(const TraySession& session, const Setup& setup)
{
    // Without cameras no settings are written, and viewMode is not used either; an empty list, by
    // contrast, is stored as such. The block comes before the launch so that the process finds its
    // settings.
    if (setup.cameras) {
        Settings settings(settingsPath());
        settings.setValue(SettingsKey::sources, *SourceStore::encode(*setup.cameras));
        if (!setup.cameras->isEmpty())
            settings.setValue(SettingsKey::selectedSource, canonicalText(setup.cameras->first().id));
        if (!setup.viewMode.isEmpty())
            settings.setValue(SettingsKey::viewMode, setup.viewMode);
    }

    // Nothing of the test's own session but the search path, and the sanitizers' options of a
    // sanitizer build (leaks in system libraries are not ours to report).
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment base;
    const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (outer.contains(QString::fromLatin1(name)))
            base.insert(QString::fromLatin1(name), outer.value(QString::fromLatin1(name)));
    base.insert(QStringLiteral("HOME"), m_home.path());
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Inserted after the defaults, so a test's own variables override them; the accessibility
    // switch below in turn overrides these.
    base.insert(setup.environment);
    if (setup.accessibility)
        base.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_environment = session.environment(base);

    process.setProcessEnvironment(m_environment);
    // With keepErrors, standard error stays in process for the test to read; otherwise it appears
    // in the test's own output.
    if (!setup.keepErrors)
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(qEnvironmentVariable("VISTREL_BINARY"), setup.arguments);
}

LaunchedVistrel::~LaunchedVistrel()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString LaunchedVistrel::settingsPath() const
{
    // Must agree with the XDG_CONFIG_HOME set in the constructor, which is the "config" folder of
    // the same home.
    return m_home.filePath(QStringLiteral("config/vistrel/vistrel.conf"));
}

QString LaunchedVistrel::socketPath() const { return m_runtime.filePath(QStringLiteral("vistrel.socket")); }

bool LaunchedVistrel::handOver(const QStringList& arguments)
{
    QProcess second;
    second.setProcessEnvironment(m_environment);
    second.start(qEnvironmentVariable("VISTREL_BINARY"), arguments);
    return second.waitForFinished(10000) && second.exitStatus() == QProcess::NormalExit &&
           second.exitCode() == 0;
}

// Returns whether the old process ended cleanly when asked; the new one is started either way. A
// process that had already exited also gives false, as waitForFinished() then has nothing to wait
// for.
bool LaunchedVistrel::restart(const QStringList& arguments)
{
    process.terminate();
    const bool ended = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
                       process.exitCode() == 0;
    if (!ended) {
        // QProcess cannot start again while its process is running, so a stubborn one is killed
        // first.
        process.kill();
        process.waitForFinished(5000);
    }
    process.start(qEnvironmentVariable("VISTREL_BINARY"), arguments);
    return ended;
}

// The code is -1 for a timeout, a failed start or a crash. After a crash the error text is still
// returned; after a timeout it is empty.
std::pair<int, QString> LaunchedVistrel::runToEnd(const QStringList& arguments)
{
    QProcess launch;
    launch.setProcessEnvironment(m_environment);
    launch.start(qEnvironmentVariable("VISTREL_BINARY"), arguments);
    if (!launch.waitForFinished(10000)) {
        launch.kill();
        launch.waitForFinished(5000);
        return {-1, QString()};
    }
    return {launch.exitStatus() == QProcess::NormalExit ? launch.exitCode() : -1,
            QString::fromUtf8(launch.readAllStandardError())};
}
