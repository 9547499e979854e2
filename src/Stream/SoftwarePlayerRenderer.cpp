/*
 * Draws mpv's pictures in software into shared slots and announces each one under a rising
 * sequence number. Updates from mpv that come close together share one queued render(), while a
 * changed target size calls it directly. take() is a second way into the same slots, with its own
 * size and signals. Both ways pick a slot with freeSlot(), fill it with draw() and mark it in
 * m_held, where the mark stays until release() is given that number.
 */
#include "Stream/SoftwarePlayerRenderer.h"

#include "Stream/MpvLibrary.h"
#include "Stream/SharedFrames.h"

#include <QSysInfo>

// m_held has a fixed length of 3 while freeSlot() counts up to kSlots: with more slots than marks
// it would read past the array.
static_assert(SharedFrames::kSlots == 3, "one held mark per slot");

std::unique_ptr<SoftwarePlayerRenderer>
SoftwarePlayerRenderer::create(const MpvLibrary& mpv, mpv_handle* handle, SharedFrames& frames)
{
    std::unique_ptr<SoftwarePlayerRenderer> renderer(new SoftwarePlayerRenderer(mpv, frames));
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv.renderContextCreate(&renderer->m_context, handle, params) < 0)
        return nullptr;
    mpv.renderContextSetUpdateCallback(renderer->m_context, &SoftwarePlayerRenderer::onUpdate,
                                       renderer.get());
    return renderer;
}

SoftwarePlayerRenderer::SoftwarePlayerRenderer(const MpvLibrary& mpv, SharedFrames& frames)
    : m_mpv(mpv)
    , m_frames(frames)
{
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
    // Only the update that turns m_pending from false to true queues a render; later ones rely on
    // it until render() clears the flag.
    if (!self->m_pending.exchange(true))
        QMetaObject::invokeMethod(
            self, [self] { self->render(false); }, Qt::QueuedConnection);
}

void SoftwarePlayerRenderer::setTargetSize(QSize size)
{
    size = SharedFrames::bounded(size);
    if (size == m_target)
        return;
    m_target = size;
    if (!m_target.isEmpty())
        render(true);
}

void SoftwarePlayerRenderer::release(int64_t sequence)
{
    // Numbers start at 1, so 0 can mean free; a number that no slot holds changes nothing.
    for (int64_t& held : m_held)
        if (held == sequence)
            held = 0;
    if (!m_taking.isEmpty())
        takeNow();
}

void SoftwarePlayerRenderer::take(QSize size)
{
    size = SharedFrames::bounded(size);
    if (!m_hasPicture || size.isEmpty()) {
        emit nothingTaken();
        return;
    }
    m_taking = size;
    takeNow();
}

void SoftwarePlayerRenderer::takeNow()
{
    const int slot = freeSlot();
    if (slot < 0)
        return; // drawn once Vistrel lets a slot go
    // Emptied before drawing, so a later release() does not draw the same request again. With no
    // free slot it stays set, and release() tries again.
    const QSize size = std::exchange(m_taking, {});
    const auto stride = draw(slot, size);
    if (!stride) {
        emit nothingTaken();
        return;
    }
    m_held[size_t(slot)] = ++m_sequence;
    emit taken(m_sequence, slot, size, qsizetype(*stride));
}

int SoftwarePlayerRenderer::freeSlot() const
{
    for (int slot = 0; slot < SharedFrames::kSlots; ++slot)
        if (m_held[size_t(slot)] == 0)
            return slot;
    return -1;
}

void SoftwarePlayerRenderer::render(bool force)
{
    // Cleared before mpv is asked: an update arriving from here on queues another render, where
    // clearing it afterwards could lose that update.
    m_pending = false;
    const uint64_t flags = m_mpv.renderContextUpdate(m_context);
    const bool newFrame = flags & MPV_RENDER_UPDATE_FRAME;
    m_hasPicture = m_hasPicture || newFrame;
    if (!newFrame && !force)
        return;
    const int slot = m_target.isEmpty() ? -1 : freeSlot();
    if (slot < 0) {
        // mpv's video output waits for each picture to be rendered: let it pass undrawn.
        int skip = 1;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &skip},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        m_mpv.renderContextRender(m_context, params);
        // A forced redraw without a new picture passes silently.
        if (newFrame)
            emit frameSkipped();
        return;
    }
    const auto stride = draw(slot, m_target);
    if (!stride)
        return;
    // Marked before the signal, so a directly connected receiver can already release this number.
    // A failed draw leaves the slot free.
    m_held[size_t(slot)] = ++m_sequence;
    emit frameRendered(m_sequence, slot, m_target, qsizetype(*stride));
}

std::optional<std::size_t> SoftwarePlayerRenderer::draw(int slot, QSize target)
{
    int size[2] = {target.width(), target.height()};
    // Lines on 64-byte boundaries take mpv's fast path.
    size_t stride = (size_t(target.width()) * 4 + 63) & ~size_t(63);
    // The stride is rounded up to a multiple of 64: a width of 1270 needs 5080 bytes and gets
    // 5120, while 1920 keeps its 7680. The padding makes lines longer than the pixels need, so the
    // fit is checked with the stride.
    if (!SharedFrames::fits(target, stride))
        return std::nullopt;
    // Vistrel's pictures are QImage::Format_RGB32: B, G, R, X in memory on little-endian machines.
    const char* format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "bgr0" : "0rgb";
    int block = 0; // never wait for a picture's display time
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(format)},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, m_frames.slot(slot)},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (m_mpv.renderContextRender(m_context, params) < 0)
        return std::nullopt;
    return stride;
}
