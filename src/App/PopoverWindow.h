#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QWidget>

// The transient panel under the tray icon: frameless, closes on a click outside it or on
// Escape, and says when it is about to show and when it has closed. Main thread only.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    explicit PopoverWindow(QWidget* content, QWidget* parent = nullptr);

    // Shows the panel under `anchor` (the tray icon's rectangle in global coordinates); an empty
    // anchor puts it at the pointer. Emits willShow() first.
    void showAnchored(const QRect& anchor);
    QRect anchor() const { return m_anchor; }
    // Where the panel goes for its current size and an anchor: centred under it, inside the
    // screen, above it when there is no room below.
    static QRect placement(const QSize& size, const QRect& anchor, const QRect& screen);

    // Where there is no tray to open at, the panel is an ordinary window, placed by the desktop.
    // Changed only while the panel is hidden.
    void setWindowed(bool windowed);
    bool windowed() const { return m_windowed; }
    // Shows the ordinary window (see setWindowed). Emits willShow() first.
    void showWindowed();

    // True when the panel closed within the last moments because of a press in `area` (or with
    // the pointer still there; with an empty area: a press anywhere outside the panel): the tray
    // icon then must not reopen it for the same click.
    bool justClosedByPressAt(const QRect& area) const;

signals:
    void willShow();
    void didClose();
    // A press outside the panel closed it. The press is not passed on to what lies under it, so
    // a press on the tray icon reaches the shell only this way.
    void closedByPress(const QPoint& globalPos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    QRect m_anchor;
    QPoint m_closingPress;
    QElapsedTimer m_closedAt;
    bool m_firstPaint = false; // shown, not yet painted
    bool m_windowed = false;
    bool m_placedAsWindow = false;
};
