#pragma once

#include "Platform/UI/PlayerSurface.h"

class OpenGLPlayerRenderer;
class QOpenGLWidget;

// A player's pictures from the OpenGL renderer, drawn as a texture in a QOpenGLWidget that fills
// the surface: no copy of the picture ever leaves the graphics memory.
class OpenGLPlayerSurface final : public PlayerSurface {
    Q_OBJECT
public:
    OpenGLPlayerSurface(PlayerEngine& player, OpenGLPlayerRenderer& renderer, QWidget* parent);

protected:
    void showFrame() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QOpenGLWidget* m_view;
};
