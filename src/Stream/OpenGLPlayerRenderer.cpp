#include "Stream/OpenGLPlayerRenderer.h"

#include "Stream/MpvLibrary.h"
#include "Stream/SoftwarePlayerRenderer.h"

#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>

#include <mpv/render_gl.h>

// Qt's setter of the context that Qt::AA_ShareOpenGLContexts would make; exported by QtGui, declared
// in its private headers only.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// Drawn while nobody shows the player: mpv's video output waits for each picture to be drawn.
const QSize kIdleSize(64, 36);

// The context every later one shares with: the one Qt::AA_ShareOpenGLContexts would make while the
// application starts, made only when the first player needs it, so that nobody without an HLS or
// MP4 camera loads an OpenGL driver (a software one alone is 50 MB). The widgets that show players
// are made after their player, and take it as the context to share with. It stays for the rest of
// the run, as Qt's own would.
QOpenGLContext* sharedContext()
{
    if (QOpenGLContext* existing = QOpenGLContext::globalShareContext())
        return existing;
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    if (!context->create()) {
        delete context;
        return nullptr;
    }
    qt_gl_set_global_share_context(context);
    return context;
}

void* procAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}

} // namespace

OpenGLPlayerRenderer::OpenGLPlayerRenderer(const MpvLibrary& mpv)
    : m_mpv(mpv)
{
}

std::unique_ptr<PlayerRenderer> OpenGLPlayerRenderer::create(const MpvLibrary& mpv, mpv_handle* handle)
{
    std::unique_ptr<OpenGLPlayerRenderer> renderer(new OpenGLPlayerRenderer(mpv));
    if (renderer->init(handle))
        return renderer;
    renderer.reset();
    return SoftwarePlayerRenderer::create(mpv, handle);
}

bool OpenGLPlayerRenderer::init(mpv_handle* handle)
{
    QOpenGLContext* shared = sharedContext();
    if (!shared)
        return false;
    m_context.setShareContext(shared);
    m_context.setFormat(shared->format());
    if (!m_context.create())
        return false;
    m_surface.setFormat(m_context.format());
    m_surface.create();
    if (!m_surface.isValid() || !m_context.makeCurrent(&m_surface))
        return false;
    mpv_opengl_init_params gl{&procAddress, nullptr};
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const bool created = m_mpv.renderContextCreate(&m_render, handle, params) >= 0;
    m_context.doneCurrent();
    if (!created)
        return false;
    m_size = kIdleSize;
    m_mpv.renderContextSetUpdateCallback(m_render, &OpenGLPlayerRenderer::onUpdate, this);
    return true;
}

OpenGLPlayerRenderer::~OpenGLPlayerRenderer()
{
    if (!m_context.isValid())
        return;
    m_context.makeCurrent(&m_surface);
    if (m_render) {
        // After this no callback runs; renders already queued die with the object.
        m_mpv.renderContextSetUpdateCallback(m_render, nullptr, nullptr);
        m_mpv.renderContextFree(m_render);
    }
    m_targets[0].reset();
    m_targets[1].reset();
    m_context.doneCurrent();
}

void OpenGLPlayerRenderer::onUpdate(void* data)
{
    auto* self = static_cast<OpenGLPlayerRenderer*>(data);
    if (!self->m_pending.exchange(true))
        QMetaObject::invokeMethod(
            self, [self] { self->render(false); }, Qt::QueuedConnection);
}

void OpenGLPlayerRenderer::setTargetSize(QSize size)
{
    if (size.isEmpty())
        size = kIdleSize;
    if (size == m_size)
        return;
    m_size = size;
    if (m_current >= 0)
        render(true);
}

GLuint OpenGLPlayerRenderer::texture() const { return m_current >= 0 ? m_targets[m_current]->texture() : 0; }

QSize OpenGLPlayerRenderer::textureSize() const
{
    return m_current >= 0 ? m_targets[m_current]->size() : QSize();
}

void OpenGLPlayerRenderer::render(bool force)
{
    m_pending = false;
    const uint64_t flags = m_mpv.renderContextUpdate(m_render);
    if (!(flags & MPV_RENDER_UPDATE_FRAME) && !force)
        return;
    if (!m_context.makeCurrent(&m_surface))
        return;
    const int next = m_current == 0 ? 1 : 0;
    auto& target = m_targets[next];
    if (!target || target->size() != m_size)
        target = std::make_unique<QOpenGLFramebufferObject>(m_size);
    mpv_opengl_fbo fbo{int(target->handle()), m_size.width(), m_size.height(), 0};
    int flip = 0;  // row 0 of the texture is the picture's top row
    int block = 0; // never wait on the main thread for a picture's display time
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const bool drawn = m_mpv.renderContextRender(m_render, params) >= 0;
    // The widgets' contexts read the texture next: hand the commands to the driver first.
    m_context.functions()->glFlush();
    m_context.doneCurrent();
    if (!drawn)
        return;
    m_current = next;
    emit frameRendered();
}
