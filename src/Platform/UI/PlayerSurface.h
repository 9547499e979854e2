#pragma once

#include "Platform/UI/VideoSurface.h"
#include "Stream/PlayerRenderer.h"

#include <QPointer>
#include <QRectF>

// What a player's surface has in common, whatever draws it: the placement of the picture (fit
// or fill, mirrored), and telling the renderer the size worth drawing at. Main thread.
class PlayerSurface : public VideoSurface {
    Q_OBJECT
public:
    struct Placement {
        QRectF target;  // where the picture goes, in the widget's pixels
        QRectF source;  // the part of the picture shown, in fractions of its width and height
        QSize drawSize; // what shows on screen in device pixels, never more than the video's own
    };
    // Fit shows the whole picture letterboxed; fill covers the widget and cuts the overflow.
    static Placement placement(QSize video, QSizeF widget, double devicePixelRatio, bool fill);

    PlayerSurface(PlayerEngine& player, PlayerRenderer& renderer, QWidget* parent);
    ~PlayerSurface() override;

    void setMirror(bool mirror) override;
    void setFill(bool fill) override;
    bool mirror() const { return m_mirror; }
    bool fill() const { return m_fill; }

protected:
    Placement placement() const;
    PlayerRenderer* renderer() const { return m_renderer; }
    // A new picture has been drawn, or the placement changed.
    virtual void showFrame() = 0;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateDrawSize();

    QPointer<PlayerEngine> m_player;
    QPointer<PlayerRenderer> m_renderer;
    bool m_mirror = false;
    bool m_fill = false;
};
