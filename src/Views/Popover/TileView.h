#pragma once

#include "Sources/CameraSource.h"
#include "Stream/StreamController.h"

#include <QAbstractButton>
#include <QPointer>

#include <functional>

class Desktop;
class NameBadge;
class PictureActions;
class StaleBadge;
class QMenu;
class StatusOverlay;
class VideoContent;

// One camera of the grid. A click anywhere on it asks to enlarge the camera; a right-click
// offers "Enlarge" and, when the camera has a web address, opening it in the browser. From the
// keyboard it is a button: Enter or Space enlarges it, the arrow keys ask for a neighbour, and a
// ring shows the keyboard is on it. A screen reader hears the camera's name and its state.
class TileView : public QAbstractButton {
    Q_OBJECT
public:
    TileView(const CameraSource& source, StreamController& stream, Desktop& desktop,
             QWidget* parent = nullptr);

    const CameraSource& source() const { return m_source; }
    StreamController* stream() const { return m_stream; }
    // The right-click menu, built fresh; the caller owns it.
    QMenu* buildContextMenu();
    // What "Pin" in the menu does with the tile's camera (no "Pin" without it).
    void setPin(std::function<void(const QUuid&)> pin) { m_pin = std::move(pin); }
    PictureActions* pictureActions() const { return m_pictures; }

    VideoContent* content() const { return m_content; }
    StatusOverlay* overlay() const { return m_overlay; }
    NameBadge* badge() const { return m_badge; }
    StaleBadge* staleBadge() const { return m_stale; }

signals:
    void openRequested(const QUuid& id);
    // An arrow key: the keyboard should go `steps` tiles along the grid (negative: back), or
    // `rows` rows down (negative: up).
    void neighbourRequested(int steps, int rows);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refreshDescription();

    CameraSource m_source;
    QPointer<StreamController> m_stream;
    Desktop& m_desktop;
    VideoContent* m_content;
    StatusOverlay* m_overlay;
    NameBadge* m_badge;
    QWidget* m_ring; // over everything while the keyboard is on the tile
    StaleBadge* m_stale;
    PictureActions* m_pictures;
    std::function<void(const QUuid&)> m_pin;
};
