#pragma once

#include "Stream/PlayerRenderer.h"

#include <QImage>

#include <atomic>
#include <memory>

struct mpv_render_context;
struct MpvLibrary;

// mpv's software render API into a QImage: for the headless probe and for platforms without an
// OpenGL context. Slow at large sizes (about 20 ms per 720p picture), so nobody shows it large on
// a desktop that has OpenGL. Main thread; mpv's update callback only queues a render.
class SoftwarePlayerRenderer final : public PlayerRenderer {
    Q_OBJECT
public:
    // None when mpv refuses the context.
    static std::unique_ptr<SoftwarePlayerRenderer> create(const MpvLibrary& mpv, mpv_handle* handle);
    ~SoftwarePlayerRenderer() override;

    void setTargetSize(QSize size) override;
    // The newest picture, at the target size.
    QImage frame() const { return m_frame; }

private:
    explicit SoftwarePlayerRenderer(const MpvLibrary& mpv)
        : m_mpv(mpv)
    {
    }
    static void onUpdate(void* self);
    void render(bool force);

    const MpvLibrary& m_mpv;
    mpv_render_context* m_context = nullptr;
    std::atomic<bool> m_pending{false};
    QSize m_target;
    QImage m_frame;
};
