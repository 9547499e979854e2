#pragma once

#include "Views/Settings/SettingsEnvironment.h"

#include <QWidget>

class QLabel;
class SettingsView;
class SourceStore;

// The settings window: created once, hidden (not destroyed) when closed, its place and size kept
// across launches; its title follows the page shown.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    SettingsWindow(SettingsEnvironment env, QWidget* parent = nullptr, bool startOnGeneral = false);
    ~SettingsWindow() override;

    SettingsView* view() const { return m_view; }
    // Opens the sidebar's add menu, for a camera to be added at once.
    void showAddMenu();
    // One line at the top of the window about the application itself; hidden when empty.
    void setNotice(const QString& text);
    QString notice() const;

signals:
    void popoverWidthChanged(double width);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void saveGeometryNow();

    SettingsEnvironment m_env;
    SettingsView* m_view;
    QLabel* m_notice;
};
