#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

// The user's settings file, one key registry for the whole application.
// On Linux: $XDG_CONFIG_HOME/vistrel/vistrel.conf, readable by its owner only (camera
// addresses may hold passwords). Main thread only.
class Settings {
public:
    // Names the user's own settings file; main opens it once and hands it to whatever needs it.
    struct UserFile {};

    // A settings scope on an explicit file, for tests and for throw-away scopes.
    explicit Settings(const QString& filePath);
    explicit Settings(UserFile);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    void sync();
    QString fileName() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

// Every key Vistrel stores, with its type in a comment; defaults live with their readers.
namespace SettingsKey {
inline const QString sources = QStringLiteral("sources");               // bytes: JSON array of cameras
inline const QString selectedSource = QStringLiteral("selectedSource"); // string: upper-case UUID
inline const QString viewMode = QStringLiteral("viewMode");             // string: "single" or "grid"
inline const QString popoverWidth = QStringLiteral("popoverWidth");     // double, points; absent = 400
inline const QString settingsWindowGeometry =
    QStringLiteral("VistrelSettings"); // bytes: QWidget::saveGeometry()
inline QString aspect(const QString& canonicalID)
{
    return QStringLiteral("aspect.") + canonicalID;
} // double
inline const QString pinnedSources = QStringLiteral("pinnedSources"); // string list: the pinned cameras' ids
inline QString pinnedGeometry(const QString& canonicalID)
{
    return QStringLiteral("pinned.") + canonicalID;
} // bytes: the pinned window's QWidget::saveGeometry()
} // namespace SettingsKey
