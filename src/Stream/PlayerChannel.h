#pragma once

#include "Stream/UniqueFd.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>

class QSocketNotifier;

// The two-way line channel between Vistrel and one player child, over a socket pair that lives
// as long as the child. Each message is one line of ASCII words (UTF-8 in a failure's sentence),
// at most kMaxLine bytes; a side ignores a message it does not know, so either side can learn a
// new one first. Neither side ever blocks on it: writes wait in a buffer while the socket is full,
// reads take what has come. Main thread (of either process).
//
// Vistrel to the child:
//   open URL              play URL (the relay's address for the camera: never credentials)
//   size W H              draw the whole picture at W × H pixels from now on (0 0: nobody shows
//                         it; nothing is drawn); the current picture is drawn again at once
//   release SEQ           the picture SEQ is shown no more: its slot is free
//   take                  draw the current picture once more at the video's own size (if larger
//                         than a slot holds, the largest size of its shape that fits), for Vistrel
//                         to keep; answered by one taken (at once, or once a slot is released)
// The child to Vistrel:
//   video W H             the picture's display size
//   ready                 the first picture is on its way to the screen
//   frame SEQ SLOT W H STRIDE   picture SEQ is in slot SLOT of the shared frames (32-bit BGRX)
//   picture               a new picture came while nobody shows it, or no slot was free
//   taken SEQ SLOT W H STRIDE   the picture take asked for, as a frame is given (released the same
//                         way), unturned, never shown
//   taken                 the answer to take when there is no picture yet
//   ended                 a video with an end played to it, and keeps its last picture
//   failed [SENTENCE]     playback cannot go on; the cause mpv logged, if any
// Adding a message: a line of the sender's (PlayerProcess for Vistrel, PlayerChild for the
// child) and a case in the receiver's handler; document it here.
class PlayerChannel : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxLine = 4096;
    // A queue of writes beyond this is a peer that stopped reading: the channel closes.
    static constexpr qsizetype kMaxPending = 1024 * 1024;

    explicit PlayerChannel(UniqueFd socket, QObject* parent = nullptr);
    ~PlayerChannel() override;

    // Queues one message (without its line break).
    void send(const QByteArray& line);
    bool isOpen() const { return m_socket.valid(); }
    // Closes the socket: the peer sees its end. Nothing is reported after it.
    void close();

signals:
    void received(const QByteArray& line);
    // The peer closed its end, or went away.
    void closed();

private:
    void readable();
    void writable();
    void flush();
    void lost();

    UniqueFd m_socket;
    QSocketNotifier* m_reader = nullptr;
    QSocketNotifier* m_writer = nullptr;
    QByteArray m_input;
    QByteArray m_output;
    bool m_skipping = false; // inside a line over kMaxLine, dropped up to its line break
};
