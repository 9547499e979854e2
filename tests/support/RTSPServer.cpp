#include "RTSPServer.h"

#include "MJPEGServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {
// Debian's python3-gst-1.0 and gir1.2-gst-rtsp-server-1.0 install for this Python only.
const QString kSystemPython = QStringLiteral("/usr/bin/python3");
} // namespace

RTSPServer::RTSPServer(QObject* parent)
    : QObject(parent)
{
}

RTSPServer::~RTSPServer() { stop(); }

QString RTSPServer::scriptPath()
{
    return QFileInfo(MJPEGServer::scriptPath()).dir().filePath(QStringLiteral("rtsp_server.py"));
}

bool RTSPServer::start(const QStringList& options)
{
    if (!QFileInfo(kSystemPython).isExecutable()) {
        m_error = kSystemPython + QStringLiteral(" is missing");
        return false;
    }
    m_process.setProgram(kSystemPython);
    m_process.setArguments(QStringList{scriptPath(), QStringLiteral("--watch-stdin")} + options);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("the server did not start: ") + m_process.errorString();
        return false;
    }
    QByteArray out;
    const QDeadlineTimer deadline(30000);
    while (!out.contains('\n') && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(int(deadline.remainingTime()));
        out += m_process.readAllStandardOutput();
    }
    if (out.startsWith("port "))
        m_port = out.mid(5, out.indexOf('\n') - 5).toInt();
    if (m_port > 0)
        return true;
    m_process.waitForFinished(1000);
    m_error = QString::fromUtf8(m_process.readAllStandardError()).trimmed();
    if (m_error.isEmpty())
        m_error = QStringLiteral("the server did not say where it listens");
    stop();
    return false;
}

void RTSPServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the server quits when its standard input closes
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QStringList RTSPServer::h264() { return {QStringLiteral("--h264")}; }

QStringList RTSPServer::audio() { return {QStringLiteral("--audio")}; }

QStringList RTSPServer::udpOnly() { return {QStringLiteral("--udp-only")}; }

QStringList RTSPServer::tcpOnly() { return {QStringLiteral("--tcp-only")}; }

QStringList RTSPServer::credentials(const QString& user, const QString& password, Auth auth)
{
    return {QStringLiteral("--user"),
            user,
            QStringLiteral("--password"),
            password,
            QStringLiteral("--auth"),
            auth == Auth::Basic ? QStringLiteral("basic") : QStringLiteral("digest")};
}

QStringList RTSPServer::stallAfter(std::chrono::milliseconds delay)
{
    return {QStringLiteral("--stall-after"), QString::number(double(delay.count()) / 1000.0)};
}

QString RTSPServer::url() const { return QStringLiteral("rtsp://127.0.0.1:%1/cam").arg(m_port); }

QString RTSPServer::url(const QString& user, const QString& password) const
{
    QUrl address(url());
    address.setUserName(user);
    address.setPassword(password);
    return address.toString(QUrl::FullyEncoded);
}
