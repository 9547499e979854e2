#pragma once

#include <QString>

#include <optional>

// Opening Vistrel at login, as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/app.vistrel.Vistrel.desktop. Main thread only.
class LoginItem {
public:
    static inline const QString kFileName = QStringLiteral("app.vistrel.Vistrel.desktop");

    // The entry in an autostart folder, launching `executable`. The application's is in the
    // user's folder, $XDG_CONFIG_HOME/autostart (or ~/.config/autostart), and launches itself.
    LoginItem(QString autostartFolder, QString executable);

    // The entry exists and is not hidden.
    bool isEnabled() const;
    // Writes the entry; on failure a sentence for the user (nothing written in part).
    std::optional<QString> registerItem() const;
    // Removes the entry; on failure a sentence for the user. Removing a missing entry succeeds.
    std::optional<QString> unregisterItem() const;

    QString filePath() const;

private:
    QString m_folder;
    QString m_executable;
};
