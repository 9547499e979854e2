#pragma once

#include "Platform/Settings.h"

#include <QTemporaryDir>

#include <memory>

// A settings scope on a file in a fresh temporary folder, removed with the fixture.
class TempSettings {
public:
    TempSettings();
    Settings& settings() { return *m_settings; }
    QString path() const;
    // Writes raw INI text as the settings file and reopens the scope on it.
    void writeRaw(const QByteArray& iniText);
    // Reopens the scope, as a new launch would.
    void reopen();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Settings> m_settings;
};
