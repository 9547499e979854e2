#pragma once

#include "Platform/UI/VideoSurface.h"

#include <QPointer>
#include <QRectF>

// A player's pictures, painted like any picture: the player child draws the whole picture as the
// video comes (unturned) at the size it takes on screen once turned (never more than the video's
// own), and this turns it as the camera says, places it, fit or fill, and mirrors it on request,
// at once and without asking the child for more than the new size. Main thread.
class PlayerSurface final : public VideoSurface {
    Q_OBJECT
public:
    struct Placement {
        QRectF target; // where the turned picture goes, in the widget's pixels
        QRectF source; // the part of the turned picture shown, in fractions of its width and height
        // The unturned picture at the size it shows on screen in device pixels, never more than
        // the video's own: what the child draws.
        QSize drawSize;
    };
    // Fit shows the whole turned picture letterboxed; fill covers the widget and cuts the
    // overflow. `video` is the video's own (unturned) size.
    static Placement placement(QSize video, QSizeF widget, double devicePixelRatio, bool fill,
                               PictureTurn turn = {});

    PlayerSurface(PlayerProcess& player, QWidget* parent);
    ~PlayerSurface() override;

    void setMirror(bool mirror) override;
    void setFill(bool fill) override;
    void setTurn(PictureTurn turn) override;
    bool mirror() const { return m_mirror; }
    bool fill() const { return m_fill; }
    PictureTurn turn() const { return m_turn; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Placement placement() const;
    void updateDrawSize();

    QPointer<PlayerProcess> m_player;
    bool m_mirror = false;
    bool m_fill = false;
    PictureTurn m_turn;
};
