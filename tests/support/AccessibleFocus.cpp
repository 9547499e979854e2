/*
 * Runs the reader script as a child process and turns each line it prints into a focus event. The
 * constructor only starts the process, so waitUntilListening() has to come before next(): it takes
 * the "ready" line, which next() would otherwise parse as an event. Both get their lines from
 * takeLine(), which keeps what it has read beyond a line in m_pending.
 */
#include "AccessibleFocus.h"

#include "TraySession.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

AccessibleFocus::AccessibleFocus(const TraySession& session, const QString& app)
{
    m_reader.setProcessEnvironment(session.environment());
    m_reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_reader.start(QStringLiteral("/usr/bin/python3"),
                   {AccessibleTree::script(), app, QStringLiteral("--watch-focus"),
                    QStringLiteral("--timeout"), QStringLiteral("280")});
}

AccessibleFocus::~AccessibleFocus()
{
    if (m_reader.state() == QProcess::NotRunning)
        return;
    m_reader.closeWriteChannel(); // it ends when its input closes
    if (!m_reader.waitForFinished(3000)) {
        m_reader.kill();
        m_reader.waitForFinished(3000);
    }
}

bool AccessibleFocus::takeLine(QByteArray& line, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_pending.contains('\n')) {
        if (deadline.hasExpired() || m_reader.state() == QProcess::NotRunning)
            return false;
        // A read may bring half a line or several, so the loop looks for the line end again after
        // each one. The wait is at least 1 ms, even if the deadline passes just after the check.
        if (m_reader.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            m_pending += m_reader.readAllStandardOutput();
    }
    const qsizetype end = m_pending.indexOf('\n');
    line = m_pending.left(end);
    // The line end goes too: from "ready\n{" the caller gets "ready" and "{" stays for the next
    // call.
    m_pending.remove(0, end + 1);
    return true;
}

bool AccessibleFocus::waitUntilListening(int timeoutMs)
{
    if (!m_reader.waitForStarted(5000))
        return false;
    QByteArray line;
    return takeLine(line, timeoutMs) && line.trimmed() == "ready";
}

std::optional<AccessibleFocus::Focus> AccessibleFocus::next(const std::function<bool(const Focus&)>& wanted,
                                                            int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray line;
    // Each line gets only the time that is left, so unwanted events do not extend the wait.
    while (takeLine(line, int(std::max<qint64>(1, deadline.remainingTime())))) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        Focus focus{AccessibleTree::nodeFromJSON(event.value(u"focused").toObject()),
                    AccessibleTree::fromJSON(event.value(u"windows").toArray())};
        if (wanted(focus))
            return focus;
    }
    return std::nullopt;
}
