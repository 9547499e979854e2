#include "Platform/Settings.h"

#include <QSettings>

Settings::Settings(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

Settings::Settings()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("vistrel"), QStringLiteral("vistrel")))
{
}

Settings::~Settings() = default;

Settings& Settings::user()
{
    static Settings* instance = new Settings();
    return *instance;
}

QVariant Settings::value(const QString& key) const { return m_settings->value(key); }

bool Settings::contains(const QString& key) const { return m_settings->contains(key); }

void Settings::setValue(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

void Settings::remove(const QString& key)
{
    if (!m_settings->contains(key))
        return;
    m_settings->remove(key);
    m_settings->sync();
}

void Settings::sync() { m_settings->sync(); }

QString Settings::fileName() const { return m_settings->fileName(); }
