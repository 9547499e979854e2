#pragma once

#include "Sources/CameraSource.h"

#include <QWidget>

#include <functional>
#include <optional>

class Desktop;
class ElidingComboBox;
class QMenu;
class QToolButton;
class SourceStore;
class StatusDot;
class Viewer;

// The toolbar under the camera area: camera picker and status (single mode) or the grid
// membership menu (grid mode), then the browser, mode and settings buttons at the right edge.
class BottomBar : public QWidget {
    Q_OBJECT
public:
    BottomBar(Viewer& viewer, SourceStore& store, Desktop& desktop, std::function<void()> openSettings,
              QWidget* parent = nullptr);

    ElidingComboBox* picker() const { return m_picker; }
    QToolButton* gridMenuButton() const { return m_gridButton; }
    QMenu* gridMenu() const { return m_gridMenu; }
    QToolButton* browserButton() const { return m_browser; }
    QToolButton* modeButton() const { return m_mode; }
    QToolButton* settingsButton() const { return m_settings; }
    // Pins the selected camera (single mode); shown once there is something to pin it with.
    QToolButton* pinButton() const { return m_pin; }
    void setPin(std::function<void(const QUuid&)> pin);
    StatusDot* statusDot() const { return m_dot; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void fillGridMenu();

    Viewer& m_viewer;
    SourceStore& m_store;
    Desktop& m_desktop;
    std::function<void()> m_openSettings;
    StatusDot* m_dot;
    ElidingComboBox* m_picker;
    QToolButton* m_gridButton;
    QMenu* m_gridMenu;
    QToolButton* m_browser;
    QToolButton* m_mode;
    QToolButton* m_settings;
    QToolButton* m_pin;
    std::function<void(const QUuid&)> m_pinCamera;
    std::optional<CameraSource> m_browserCamera; // as of the last refresh
};
