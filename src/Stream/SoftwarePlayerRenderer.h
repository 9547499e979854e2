#pragma once

#include <QObject>
#include <QSize>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

struct mpv_handle;
struct mpv_render_context;
struct MpvLibrary;
class SharedFrames;

// mpv's software render API into the shared frames of a player child: each new picture is drawn,
// at the size Vistrel asks for, into a slot Vistrel does not hold, and announced. mpv starts its
// video output only once a render context exists, so the renderer is made before playback
// starts, and draws nothing (but lets each picture pass) while nobody shows the player or every
// slot is held. Main thread; mpv's update callback only queues a render.
class SoftwarePlayerRenderer final : public QObject {
    Q_OBJECT
public:
    // None when mpv refuses the context.
    static std::unique_ptr<SoftwarePlayerRenderer> create(const MpvLibrary& mpv, mpv_handle* handle,
                                                          SharedFrames& frames);
    ~SoftwarePlayerRenderer() override;

    // The size to draw at, bounded by what a slot holds; empty: nobody shows the player. The
    // current picture is drawn again at once.
    void setTargetSize(QSize size);
    // Vistrel shows picture `sequence` no more.
    void release(int64_t sequence);
    // Draws the current picture once more at `size` (bounded by what a slot holds), for Vistrel to
    // keep: into a free slot at once, or into the first one Vistrel lets go. Answered by taken(),
    // or by nothingTaken() when there is no picture yet.
    void take(QSize size);

signals:
    void frameRendered(int64_t sequence, int slot, QSize size, qsizetype stride);
    // A new picture came, and none was drawn (nobody shows the player, or every slot is held).
    void frameSkipped();
    // The picture take() asked for is in `slot`, held as `sequence` until released.
    void taken(int64_t sequence, int slot, QSize size, qsizetype stride);
    void nothingTaken();

private:
    SoftwarePlayerRenderer(const MpvLibrary& mpv, SharedFrames& frames);
    static void onUpdate(void* self);
    void render(bool force);
    int freeSlot() const;
    // Draws the current picture into `slot` at `size`; its stride, or none when mpv refused.
    std::optional<std::size_t> draw(int slot, QSize size);
    void takeNow();

    const MpvLibrary& m_mpv;
    SharedFrames& m_frames;
    mpv_render_context* m_context = nullptr;
    std::atomic<bool> m_pending{false};
    QSize m_target;
    // The picture each slot holds while Vistrel may show it; 0: free.
    std::array<int64_t, 3> m_held{};
    int64_t m_sequence = 0;
    bool m_hasPicture = false; // mpv has given a picture, drawn or not
    QSize m_taking;            // the size of a picture take() waits to draw for a free slot
};
