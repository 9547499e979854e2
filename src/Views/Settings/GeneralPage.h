/*
 * Declares the settings page whose child widgets are made by the build methods during construction
 * and owned through Qt's parents.
 */
#pragma once

#include <QList>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLabel;
struct SettingsEnvironment;

// Version, popover size, opening at login and how to use the tray icon.
class GeneralPage : public QWidget {
    Q_OBJECT
public:
    GeneralPage(SettingsEnvironment& env, QWidget* parent = nullptr);

    QList<QAbstractButton*> sizeSegments() const { return m_segments; }
    QCheckBox* loginSwitch() const { return m_login; }
    QLabel* loginError() const { return m_loginError; }
    QLabel* versionLabel() const { return m_version; }
    static QString version();

signals:
    // Sent when a segment is clicked, not when the page first shows the stored width.
    void popoverWidthChanged(double width);

private:
    QWidget* buildAboutSection();
    QWidget* buildWindowSection();
    QWidget* buildStartupSection();
    QWidget* buildHowToUseSection();
    void showWidth(double width);
    void loginToggled(bool on);

    // Held by reference, so the environment has to outlive the page.
    SettingsEnvironment& m_env;
    // In the order of the size table; showWidth() relies on that.
    QList<QAbstractButton*> m_segments;
    QCheckBox* m_login;
    QLabel* m_loginError;
    QLabel* m_version;
};
