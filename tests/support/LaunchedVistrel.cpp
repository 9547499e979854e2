#include "LaunchedVistrel.h"

#include "TraySession.h"

#include "Platform/Settings.h"
#include "Sources/SourceStore.h"

#include <QFile>

LaunchedVistrel::LaunchedVistrel(const TraySession& session, const Setup& setup)
{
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
    base.insert(setup.environment);
    m_environment = session.environment(base);

    process.setProcessEnvironment(m_environment);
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
