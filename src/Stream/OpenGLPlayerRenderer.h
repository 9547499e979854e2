#pragma once

#include "Stream/PlayerRenderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <qopengl.h>

#include <atomic>
#include <memory>

class QOpenGLFramebufferObject;
struct mpv_render_context;
struct MpvLibrary;

// mpv's OpenGL render API in a context of its own that shares textures with every widget's
// context (Qt::AA_ShareOpenGLContexts): each new picture is drawn into a texture at the size its
// surface asks for, and the surface draws that texture. The player needs its renderer before any
// view shows it, so it cannot draw in a widget's own context. Main thread; mpv's update callback
// only queues a render.
class OpenGLPlayerRenderer final : public PlayerRenderer {
    Q_OBJECT
public:
    // An OpenGL renderer where a context shared with the widgets can be had, else the software one.
    static std::unique_ptr<PlayerRenderer> create(const MpvLibrary& mpv, mpv_handle* handle);
    ~OpenGLPlayerRenderer() override;

    void setTargetSize(QSize size) override;
    // The newest picture (top row first) and its size; 0 before the first.
    GLuint texture() const;
    QSize textureSize() const;

private:
    explicit OpenGLPlayerRenderer(const MpvLibrary& mpv);
    bool init(mpv_handle* handle);
    static void onUpdate(void* self);
    void render(bool force);

    const MpvLibrary& m_mpv;
    QOpenGLContext m_context;
    QOffscreenSurface m_surface;
    // Two textures in turn: a surface may still draw the previous one while the next is made.
    std::unique_ptr<QOpenGLFramebufferObject> m_targets[2];
    int m_current = -1;
    mpv_render_context* m_render = nullptr;
    std::atomic<bool> m_pending{false};
    QSize m_size;
};
