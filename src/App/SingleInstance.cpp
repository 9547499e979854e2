#include "App/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace {
constexpr int kConnectMs = 500;
// A message holds at most the two options: anything longer is not ours.
constexpr qint64 kMaxMessage = 256;
constexpr int kReadMs = 2000;
} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            auto* deadline = new QTimer(socket);
            deadline->setSingleShot(true);
            connect(deadline, &QTimer::timeout, socket, &QLocalSocket::abort);
            deadline->start(kReadMs);
            auto finish = [this, socket] {
                if (socket->property("done").toBool())
                    return;
                socket->setProperty("done", true);
                const QByteArray message = socket->read(kMaxMessage);
                socket->deleteLater();
                // A launch always says something; a silent connection only looked for us.
                if (message.isEmpty())
                    return;
                const QStringList lines = QString::fromUtf8(message).split(u'\n', Qt::SkipEmptyParts);
                emit argumentsReceived(filter(lines));
            };
            connect(socket, &QLocalSocket::readyRead, this, [socket] {
                if (socket->bytesAvailable() > kMaxMessage)
                    socket->abort();
            });
            connect(socket, &QLocalSocket::disconnected, this, finish);
            if (socket->state() == QLocalSocket::UnconnectedState)
                finish();
        }
    });
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/vistrel.socket");
}

QStringList SingleInstance::filter(const QStringList& arguments)
{
    QStringList known;
    for (const QString& option : {QStringLiteral("--open"), QStringLiteral("--settings")})
        if (arguments.contains(option))
            known.append(option);
    return known;
}

bool SingleInstance::handOver(const QString& path, const QStringList& arguments)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectMs))
        return false;
    QByteArray message;
    for (const QString& option : filter(arguments))
        message += option.toUtf8() + '\n';
    socket.write(message.isEmpty() ? QByteArray("\n") : message);
    socket.waitForBytesWritten(kConnectMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectMs);
    return true;
}

bool SingleInstance::listen(const QString& path)
{
    // With user-only access Qt replaces whatever is at `path`, so look first: someone may have
    // started listening since our hand-over failed (two launches at once).
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(kConnectMs)) {
        probe.abort();
        return false;
    }
    // Nobody answers: at most a socket file left by a process that has ended.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}
