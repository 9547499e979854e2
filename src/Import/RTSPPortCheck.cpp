/*
 * Connects to a port, sends one OPTIONS request and judges the first line that comes back. The
 * timer, a socket error and the received data all lead to finish(), and the first to get there
 * settles the result. One object serves one check: m_ended is never reset.
 */
#include "Import/RTSPPortCheck.h"

#include <QTcpSocket>
#include <QTimer>

namespace {
// A status line is short; anything longer without a line end is no RTSP server.
constexpr qsizetype kMaxStatusLine = 256;
} // namespace

RTSPPortCheck::RTSPPortCheck(QObject* parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
    , m_deadline(new QTimer(this))
{
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, [this] { finish(false); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { finish(false); });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        // Reads no more than the limit in total, since the line may arrive in pieces: after 200
        // bytes at most 56 more are taken.
        m_received += m_socket->read(kMaxStatusLine - m_received.size());
        const qsizetype end = m_received.indexOf('\n');
        if (end >= 0)
            finish(m_received.startsWith("RTSP/1.0 "));
        else if (m_received.size() >= kMaxStatusLine)
            finish(false);
    });
}

RTSPPortCheck::~RTSPPortCheck()
{
    // Set before abort(), so that a signal the abort may raise finds finish() closed and nothing
    // is reported from the destructor.
    m_ended = true;
    m_socket->abort();
}

void RTSPPortCheck::start(const QString& host, int port, std::chrono::milliseconds timeout,
                          std::function<void(bool)> done)
{
    m_done = std::move(done);
    m_deadline->start(timeout);
    connect(m_socket, &QTcpSocket::connected, this, [this, host, port] {
        const QString target =
            QStringLiteral("rtsp://%1:%2/").arg(host.contains(u':') ? u'[' + host + u']' : host).arg(port);
        m_socket->write("OPTIONS " + target.toUtf8() + " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Vistrel\r\n\r\n");
    });
    m_socket->connectToHost(host, quint16(port));
}

void RTSPPortCheck::finish(bool answered)
{
    if (m_ended)
        return;
    // Marked before abort() for the same reason as in the destructor: a signal raised meanwhile
    // must not report a second result.
    m_ended = true;
    m_deadline->stop();
    m_socket->abort();
    // Never from inside start() or a socket's signal: the caller may delete this check.
    QMetaObject::invokeMethod(
        this, [this, answered] { m_done(answered); }, Qt::QueuedConnection);
}
