#pragma once

#include "Viewer/Viewer.h"

#include <QWidget>

#include <functional>

class Desktop;
class QLabel;
class QPushButton;
class TileView;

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
             double gap, Desktop& desktop, QWidget* parent = nullptr);

    // Keeps the tile views whose controller is still shown, in the new order.
    void setTiles(const QList<Viewer::Tile>& tiles);
    void setWidth(double width);
    // Under the hint, "Add Camera…" while the camera list is empty.
    void setAddCamera(std::function<void()> addCamera);
    void setHasCameras(bool hasCameras);
    // What "Pin" in a tile's menu does.
    void setPin(std::function<void(const QUuid&)> pin);

    static Geometry geometry(qsizetype count, double width, double gap);
    // Height of the hint area for a width (width × 9 / 16 / 2).
    static double hintHeight(double width);

    QList<TileView*> tileViews() const { return m_views; }
    // Gives the keyboard to the first tile (when there is one).
    void focusFirstTile();
    QLabel* hint() const { return m_hint; }
    QPushButton* addButton() const { return m_add; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();
    // Moves the keyboard from a tile by `steps` tiles along the list or by `rows` rows.
    void focusNeighbour(TileView* from, int steps, int rows);

    double m_width;
    double m_gap;
    std::function<void(const QUuid&)> m_onOpen;
    Desktop& m_desktop;
    QList<TileView*> m_views;
    QWidget* m_hintArea;
    QLabel* m_hint;
    QPushButton* m_add;
    std::function<void()> m_addCamera;
    std::function<void(const QUuid&)> m_pin;
    bool m_hasCameras = true;
};
