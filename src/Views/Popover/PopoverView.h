#pragma once

#include <QWidget>

#include <QUuid>

#include <functional>

class BottomBar;
class Desktop;
class GridView;
class SingleView;
class Viewer;

// The popover's root: the camera area (single view or grid) above the bottom bar. Its size
// is the popover's size: the width setting in single mode, one and a half times it in grid mode.
class PopoverView : public QWidget {
    Q_OBJECT
public:
    // `addCamera` opens the settings window ready to add a camera; the empty states offer it.
    PopoverView(Viewer& viewer, Desktop& desktop, std::function<void()> openSettings,
                std::function<void()> addCamera = nullptr, QWidget* parent = nullptr);

    // Reads the width setting again (it is written by the settings window).
    void refreshWidth();
    // What the pin button and the pictures' "Pin" do with a camera.
    void setPin(std::function<void(const QUuid&)> pin);
    double widthSetting() const { return m_width; }

    SingleView* singleView() const { return m_single; }
    GridView* gridView() const { return m_grid; }
    BottomBar* bottomBar() const { return m_bar; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    Viewer& m_viewer;
    double m_width;
    SingleView* m_single;
    GridView* m_grid;
    BottomBar* m_bar;
};
