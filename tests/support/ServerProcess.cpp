/*
 * Starts a python3 script and turns its output into a port number and event lines. readLines() is
 * driven by the process's signal, both from the event loop and from the blocking waits in start()
 * and stop(). The handler can therefore run inside either call.
 */
#include "ServerProcess.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

ServerProcess::ServerProcess(LineHandler onLine, QObject* parent)
    : QObject(parent)
    , m_onLine(std::move(onLine))
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &ServerProcess::readLines);
}

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start(const QStringList& arguments)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return false;
    // An old port would end the wait below at once, and half a line from an earlier run would
    // spoil the first new one.
    m_port = 0;
    m_pending.clear();
    m_process.setProgram(python);
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (m_port == 0 && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    return m_port != 0;
}

void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the server quits when its standard input closes
    // Lines that arrive during this wait still reach the handler, so what it uses must still
    // exist.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void ServerProcess::readLines()
{
    m_pending += m_process.readAllStandardOutput();
    qsizetype newline;
    // An unfinished line stays for the next read: "port 41" followed by "235" and a newline gives
    // 41235.
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_pending.left(newline));
        m_pending.remove(0, newline + 1);
        if (line.startsWith(u"port "))
            m_port = line.mid(5).toInt();
        else if (m_onLine)
            m_onLine(line);
    }
}
