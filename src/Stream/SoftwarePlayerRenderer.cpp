#include "Stream/SoftwarePlayerRenderer.h"

#include "Stream/MpvLibrary.h"

namespace {

// Drawn while nobody shows the player: mpv's video output waits for each picture to be drawn.
const QSize kIdleSize(64, 36);

} // namespace

std::unique_ptr<SoftwarePlayerRenderer> SoftwarePlayerRenderer::create(const MpvLibrary& mpv,
                                                                       mpv_handle* handle)
{
    std::unique_ptr<SoftwarePlayerRenderer> renderer(new SoftwarePlayerRenderer(mpv));
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv.renderContextCreate(&renderer->m_context, handle, params) < 0)
        return nullptr;
    renderer->m_target = kIdleSize;
    mpv.renderContextSetUpdateCallback(renderer->m_context, &SoftwarePlayerRenderer::onUpdate,
                                       renderer.get());
    return renderer;
}

SoftwarePlayerRenderer::~SoftwarePlayerRenderer()
{
    // After this no callback runs; renders already queued die with the object.
    m_mpv.renderContextSetUpdateCallback(m_context, nullptr, nullptr);
    m_mpv.renderContextFree(m_context);
}

void SoftwarePlayerRenderer::onUpdate(void* data)
{
    auto* self = static_cast<SoftwarePlayerRenderer*>(data);
    if (!self->m_pending.exchange(true))
        QMetaObject::invokeMethod(
            self, [self] { self->render(false); }, Qt::QueuedConnection);
}

void SoftwarePlayerRenderer::setTargetSize(QSize size)
{
    if (size.isEmpty())
        size = kIdleSize;
    if (size == m_target)
        return;
    m_target = size;
    render(true);
}

void SoftwarePlayerRenderer::render(bool force)
{
    m_pending = false;
    const uint64_t flags = m_mpv.renderContextUpdate(m_context);
    if (!(flags & MPV_RENDER_UPDATE_FRAME) && !force)
        return;
    if (m_frame.size() != m_target || !m_frame.isDetached())
        m_frame = QImage(m_target, QImage::Format_RGB32);
    int size[2] = {m_target.width(), m_target.height()};
    size_t stride = size_t(m_frame.bytesPerLine());
    // Format_RGB32 is B, G, R, X in memory on little-endian machines.
    const char* format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "bgr0" : "0rgb";
    int block = 0; // never wait on the main thread for a picture's display time
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(format)},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, m_frame.bits()},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (m_mpv.renderContextRender(m_context, params) < 0)
        return;
    emit frameRendered();
}
