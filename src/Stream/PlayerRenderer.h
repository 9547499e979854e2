#pragma once

#include <QObject>
#include <QSize>

struct mpv_handle;

// Draws a player's video for whoever shows it. mpv starts its video output only when a render
// context exists, so a renderer is made with the player, before playback starts, and lives until
// the player is released, whether a view shows it or not. Main thread only.
class PlayerRenderer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The size in pixels to draw at; an empty size goes back to a small default (nobody shows it).
    virtual void setTargetSize(QSize size) = 0;

signals:
    // A new picture has been drawn.
    void frameRendered();
};
