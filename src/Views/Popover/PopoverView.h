#pragma once

#include "Sources/CameraSource.h"
#include "Stream/StreamController.h"
#include "Viewer/Viewer.h"
#include "Views/Common/StatusDot.h"
#include "Views/Common/StatusOverlay.h"
#include "Views/Common/VideoContent.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QToolButton;
class SourceStore;

// The views inside the popover. All of them observe their controller, viewer or store and
// redraw from them; none keeps model state of its own. Main thread only.

// The popover's camera area in single mode: the picture sized by the camera's aspect ratio
// (at most 1.25 × the width tall), centred on black in an area exactly `width` wide.
class SingleView : public QWidget {
    Q_OBJECT
public:
    SingleView(StreamController& stream, bool fallbackMirror, double width, QWidget* parent = nullptr);

    void setFallbackMirror(bool mirror);
    void setWidth(double width);
    // The picture frame for a width and an aspect ratio (width / height).
    static QSize pictureFrame(double aspect, double width);
    QRect pictureRect() const;

    VideoContent* content() const { return m_content; }
    StatusOverlay* overlay() const { return m_overlay; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    QPointer<StreamController> m_stream;
    bool m_fallbackMirror;
    double m_width;
    QWidget* m_frame;
    VideoContent* m_content;
    StatusOverlay* m_overlay;
};

// The camera's name with a status dot, on a dark capsule at a tile's bottom-left corner.
class NameBadge : public QWidget {
    Q_OBJECT
public:
    NameBadge(QString name, StreamController& stream, QWidget* parent = nullptr);
    // Lays the badge out for a tile of the given width.
    void fit(int tileWidth);
    QString shownText() const { return m_shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QString m_shown;
    QPointer<StreamController> m_stream;
};

// One camera of the grid. A click anywhere on it asks to enlarge the camera; a right-click
// offers "Enlarge" and, when the camera has a web address, opening it in the browser.
class TileView : public QWidget {
    Q_OBJECT
public:
    TileView(const CameraSource& source, StreamController& stream, QWidget* parent = nullptr);

    const CameraSource& source() const { return m_source; }
    StreamController* stream() const { return m_stream; }
    // The right-click menu, built fresh; the caller owns it.
    QMenu* buildContextMenu();

    VideoContent* content() const { return m_content; }
    StatusOverlay* overlay() const { return m_overlay; }
    NameBadge* badge() const { return m_badge; }

signals:
    void openRequested(const QUuid& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CameraSource m_source;
    QPointer<StreamController> m_stream;
    VideoContent* m_content;
    StatusOverlay* m_overlay;
    NameBadge* m_badge;
};

// The multi-camera view: rows of up to three 16:9 tiles with a thin black gap, or a hint
// when no camera is marked for it.
class GridView : public QWidget {
    Q_OBJECT
public:
    struct Geometry {
        int columns = 1;
        QSize tile;
    };

    GridView(const QList<Viewer::Tile>& tiles, double width, std::function<void(const QUuid&)> onOpen,
             double gap, QWidget* parent = nullptr);

    // Keeps the tile views whose controller is still shown, in the new order.
    void setTiles(const QList<Viewer::Tile>& tiles);
    void setWidth(double width);

    static Geometry geometry(qsizetype count, double width, double gap);
    // Height of the hint area for a width (width × 9 / 16 / 2).
    static double hintHeight(double width);

    QList<TileView*> tileViews() const { return m_views; }
    QLabel* hint() const { return m_hint; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();

    double m_width;
    double m_gap;
    std::function<void(const QUuid&)> m_onOpen;
    QList<TileView*> m_views;
    QLabel* m_hint;
};

// The toolbar under the camera area: camera picker and status (single mode) or the grid
// membership menu (grid mode), then the browser, mode and settings buttons at the right edge.
class BottomBar : public QWidget {
    Q_OBJECT
public:
    BottomBar(Viewer& viewer, SourceStore& store, std::function<void()> openSettings, QWidget* parent = nullptr);

    QComboBox* picker() const { return m_picker; }
    QToolButton* gridMenuButton() const { return m_gridButton; }
    QMenu* gridMenu() const { return m_gridMenu; }
    QToolButton* browserButton() const { return m_browser; }
    QToolButton* modeButton() const { return m_mode; }
    QToolButton* settingsButton() const { return m_settings; }
    StatusDot* statusDot() const { return m_dot; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void fillGridMenu();

    Viewer& m_viewer;
    SourceStore& m_store;
    std::function<void()> m_openSettings;
    StatusDot* m_dot;
    QComboBox* m_picker;
    QToolButton* m_gridButton;
    QMenu* m_gridMenu;
    QToolButton* m_browser;
    QToolButton* m_mode;
    QToolButton* m_settings;
    std::optional<CameraSource> m_browserCamera; // as of the last refresh
};

// The popover's root: the camera area (single view or grid) above the bottom bar. Its size
// is the popover's size: the width setting in single mode, one and a half times it in grid mode.
class PopoverView : public QWidget {
    Q_OBJECT
public:
    PopoverView(Viewer& viewer, std::function<void()> openSettings, QWidget* parent = nullptr);

    // Reads the width setting again (it is written by the settings window).
    void refreshWidth();
    double widthSetting() const { return m_width; }

    SingleView* singleView() const { return m_single; }
    GridView* gridView() const { return m_grid; }
    BottomBar* bottomBar() const { return m_bar; }

private:
    void refresh();

    Viewer& m_viewer;
    double m_width;
    SingleView* m_single;
    GridView* m_grid;
    BottomBar* m_bar;
};
