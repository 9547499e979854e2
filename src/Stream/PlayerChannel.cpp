/*
 * Carries lines over a non-blocking socket, driven by two notifiers. Incoming bytes gather in
 * m_input until a line break completes a message for received(); outgoing ones gather in m_output,
 * and flush() writes what the socket takes. Loss seen while reading is signalled at once through
 * lost(), loss seen while sending on a later turn.
 */
#include "Stream/PlayerChannel.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>

#include <sys/socket.h>

PlayerChannel::PlayerChannel(UniqueFd socket, QObject* parent)
    : QObject(parent)
    , m_socket(std::move(socket))
{
    ::fcntl(m_socket.get(), F_SETFL, ::fcntl(m_socket.get(), F_GETFL) | O_NONBLOCK);
    m_reader = new QSocketNotifier(m_socket.get(), QSocketNotifier::Read, this);
    m_writer = new QSocketNotifier(m_socket.get(), QSocketNotifier::Write, this);
    // A socket with room counts as writable all the time, so this notifier is on only while
    // flush() has bytes left over.
    m_writer->setEnabled(false);
    connect(m_reader, &QSocketNotifier::activated, this, &PlayerChannel::readable);
    connect(m_writer, &QSocketNotifier::activated, this, &PlayerChannel::writable);
}

PlayerChannel::~PlayerChannel() { close(); }

void PlayerChannel::send(const QByteArray& line)
{
    if (!isOpen())
        return;
    // The 1 is the line break. With 1048000 bytes waiting, a line of 600 would make 1048601, over
    // the limit of 1048576.
    if (m_output.size() + line.size() + 1 > kMaxPending) {
        // The peer has stopped reading. Said on the next turn: the sender may be in the middle of
        // its own work (a view's painting lets go of pictures).
        close();
        QMetaObject::invokeMethod(this, &PlayerChannel::closed, Qt::QueuedConnection);
        return;
    }
    m_output += line;
    m_output += '\n';
    flush();
}

void PlayerChannel::close()
{
    if (!isOpen())
        return;
    // Perhaps from inside one of their own signals: they go on a later turn, silenced now.
    for (QSocketNotifier* notifier : {m_reader, m_writer}) {
        notifier->setEnabled(false);
        notifier->disconnect(this);
        notifier->deleteLater();
    }
    m_reader = nullptr;
    m_writer = nullptr;
    // Only after both notifiers are off: they must not watch a descriptor that is closed, whose
    // number may be reused.
    m_socket.reset();
    m_output.clear();
}

void PlayerChannel::lost()
{
    close();
    emit closed();
}

void PlayerChannel::flush()
{
    while (isOpen() && !m_output.isEmpty()) {
        const ssize_t n = ::send(m_socket.get(), m_output.constData(), size_t(m_output.size()), MSG_NOSIGNAL);
        if (n > 0) {
            // The socket may take only part of the buffer; the rest goes out on the next round.
            m_output.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writer->setEnabled(true);
            return;
        }
        close();
        QMetaObject::invokeMethod(this, &PlayerChannel::closed, Qt::QueuedConnection);
        return;
    }
    // The writer is null once the channel is closed.
    if (m_writer)
        m_writer->setEnabled(false);
}

void PlayerChannel::writable() { flush(); }

void PlayerChannel::readable()
{
    char chunk[16 * 1024];
    const ssize_t n = ::recv(m_socket.get(), chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // 0 means that the peer closed its end.
    if (n <= 0) {
        lost();
        return;
    }
    m_input.append(chunk, qsizetype(n));
    // A receiver may close or delete the channel during received(), so both are tested before
    // m_input is touched again.
    const QPointer<PlayerChannel> alive(this);
    qsizetype start = 0;
    for (qsizetype end; alive && isOpen() && (end = m_input.indexOf('\n', start)) >= 0; start = end + 1) {
        // This is the tail of an overlong line. If 4500 bytes come without a break, they are
        // dropped below, and what follows up to the next break is skipped here.
        if (m_skipping) {
            m_skipping = false;
            continue;
        }
        QByteArray line = m_input.mid(start, end - start);
        if (line.endsWith('\r'))
            line.chop(1);
        emit received(line);
    }
    if (!alive || !isOpen())
        return;
    // Keeps the unfinished line for the next read: "ab\ncd" emits "ab" and leaves "cd".
    m_input.remove(0, start);
    if (m_input.size() > kMaxLine) {
        m_input.clear();
        m_skipping = true;
    }
}
