#pragma once

#include "Platform/UI/PlayerSurface.h"

class SoftwarePlayerRenderer;

// A player's pictures from the software renderer, painted like any image.
class SoftwarePlayerSurface final : public PlayerSurface {
    Q_OBJECT
public:
    SoftwarePlayerSurface(PlayerEngine& player, SoftwarePlayerRenderer& renderer, QWidget* parent);

protected:
    void showFrame() override { update(); }
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<SoftwarePlayerRenderer> m_renderer;
};
