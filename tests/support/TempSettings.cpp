/*
 * Keeps one Settings object on a file in the temporary folder, dropping the old object before the
 * file is rewritten or opened again, so two never overlap.
 */
#include "TempSettings.h"

#include <QFile>

TempSettings::TempSettings()
    : m_settings(std::make_unique<Settings>(path()))
{
}

QString TempSettings::path() const { return m_dir.filePath(QStringLiteral("vistrel.conf")); }

void TempSettings::writeRaw(const QByteArray& iniText)
{
    m_settings.reset();
    QFile file(path());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(iniText);
    file.close();
    m_settings = std::make_unique<Settings>(path());
}

void TempSettings::reopen()
{
    m_settings.reset();
    m_settings = std::make_unique<Settings>(path());
}
