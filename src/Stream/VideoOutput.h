#pragma once

class CaptureSession;
class PlayerProcess;

// What a view shows of a camera's run, whatever carries it: nothing yet, the controller's decoded
// picture (`frame`), a local camera's session, or a player. Views paint the picture or embed the
// session or player; they never see the transport behind it. A plain value: the session or player
// it names lives as long as the controller publishes it.
class VideoOutput {
public:
    enum class Kind { None, Frame, Capture, Player };

    VideoOutput() = default;
    static VideoOutput frame() { return VideoOutput(Kind::Frame, nullptr, nullptr); }
    static VideoOutput capture(CaptureSession* session)
    {
        return VideoOutput(Kind::Capture, session, nullptr);
    }
    static VideoOutput player(PlayerProcess* player) { return VideoOutput(Kind::Player, nullptr, player); }

    Kind kind() const { return m_kind; }
    // The session of a capture output, else null.
    CaptureSession* capture() const { return m_capture; }
    // The player of a player output, else null.
    PlayerProcess* player() const { return m_player; }

    bool operator==(const VideoOutput&) const = default;

private:
    VideoOutput(Kind kind, CaptureSession* capture, PlayerProcess* player)
        : m_kind(kind)
        , m_capture(capture)
        , m_player(player)
    {
    }

    Kind m_kind = Kind::None;
    CaptureSession* m_capture = nullptr;
    PlayerProcess* m_player = nullptr;
};
