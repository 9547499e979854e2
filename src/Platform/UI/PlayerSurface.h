#pragma once

#include "Platform/UI/VideoSurface.h"

#include <QPointer>
#include <QRectF>

// A player's pictures, painted like any picture: the player child draws the whole picture at the
// size it takes on screen (never more than the video's own), and this places it, fit or fill,
// mirrored on request, at once and without asking the child. Main thread.
class PlayerSurface final : public VideoSurface {
    Q_OBJECT
public:
    struct Placement {
        QRectF target;  // where the picture goes, in the widget's pixels
        QRectF source;  // the part of the picture shown, in fractions of its width and height
        QSize drawSize; // what shows on screen in device pixels, never more than the video's own
    };
    // Fit shows the whole picture letterboxed; fill covers the widget and cuts the overflow.
    static Placement placement(QSize video, QSizeF widget, double devicePixelRatio, bool fill);

    PlayerSurface(PlayerProcess& player, QWidget* parent);
    ~PlayerSurface() override;

    void setMirror(bool mirror) override;
    void setFill(bool fill) override;
    bool mirror() const { return m_mirror; }
    bool fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Placement placement() const;
    void updateDrawSize();

    QPointer<PlayerProcess> m_player;
    bool m_mirror = false;
    bool m_fill = false;
};
