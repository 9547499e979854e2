#include "App/SingleInstance.h"

#include "Sources/CameraSource.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kConnectMs = 500;
// A message holds at most the two options and the cameras to pin: anything longer is not ours.
constexpr qint64 kMaxMessage = 4096;
const QString kPinPrefix = QStringLiteral("--pin=");
// An import: this line, then the request on one line of JSON. Its outcome comes back on one line.
const QByteArray kImportMarker = QByteArrayLiteral("--import\n");
constexpr qint64 kMaxImportMessage = 64 * 1024;
constexpr qint64 kMaxImportAnswer = 4 * 1024 * 1024;
} // namespace

SingleInstance::SingleInstance(std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this, deadline] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            // A connection past its deadline or its size is no launch of ours: it goes without a
            // word (aborting it first would leave `finish` reading a closed device).
            auto drop = [socket] {
                if (socket->property("done").toBool())
                    return;
                socket->setProperty("done", true);
                socket->abort();
                socket->deleteLater();
            };
            auto* timer = new QTimer(socket);
            timer->setSingleShot(true);
            connect(timer, &QTimer::timeout, socket, drop);
            timer->start(deadline);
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
            // An import is answered once its request is whole; anything else waits for the end.
            auto examine = [this, socket, drop, timer] {
                if (socket->property("done").toBool())
                    return;
                const QByteArray head = socket->peek(kImportMarker.size());
                if (head != kImportMarker) {
                    if (socket->bytesAvailable() > kMaxMessage)
                        drop();
                    return;
                }
                const QByteArray pending = socket->peek(kMaxImportMessage + 1);
                const qsizetype end = pending.indexOf('\n', kImportMarker.size());
                if (end < 0) {
                    if (pending.size() > kMaxImportMessage)
                        drop();
                    return; // more to come
                }
                socket->setProperty("done", true);
                timer->stop();
                socket->read(end + 1);
                const auto request = ImportCommand::Request::decode(
                    pending.mid(kImportMarker.size(), end - kImportMarker.size()));
                connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                if (!request || socket->state() == QLocalSocket::UnconnectedState) {
                    socket->abort();
                    socket->deleteLater();
                    return;
                }
                const QPointer<QLocalSocket> guard(socket);
                emit importRequested(*request, [guard](const ImportCommand::Outcome& outcome) {
                    if (!guard || guard->state() != QLocalSocket::ConnectedState)
                        return;
                    guard->write(outcome.encode() + '\n');
                    guard->disconnectFromServer(); // once the answer is written
                });
            };
            connect(socket, &QLocalSocket::readyRead, this, examine);
            if (socket->bytesAvailable() > 0)
                examine();
            connect(socket, &QLocalSocket::disconnected, this, finish);
            if (socket->state() == QLocalSocket::UnconnectedState)
                finish();
        }
    });
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultPath()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/vistrel.socket");
    // Never a shared name in the temporary folder: whoever listened there first would receive
    // every launch's arguments.
    const QString folder = privateFolder(QDir::tempPath());
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/vistrel.socket");
}

QString SingleInstance::privateFolder(const QString& base)
{
    const uid_t uid = ::geteuid();
    const QString path = base + QStringLiteral("/vistrel-") + QString::number(uid);
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // Made by us just now or at an earlier launch; anything else at that name (a link, a file,
    // a folder of another user or one that others may enter) is not used.
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & 077) != 0)
        return {};
    return path;
}

QStringList SingleInstance::filter(const QStringList& arguments)
{
    QStringList known;
    for (const QString& option : {QStringLiteral("--open"), QStringLiteral("--settings")})
        if (arguments.contains(option))
            known.append(option);
    for (const QUuid& id : pinnedIDs(arguments))
        known.append(pinArgument(id));
    return known;
}

QString SingleInstance::pinArgument(const QUuid& id) { return kPinPrefix + canonicalText(id); }

QList<QUuid> SingleInstance::pinnedIDs(const QStringList& arguments)
{
    QList<QUuid> ids;
    for (const QString& argument : arguments) {
        if (!argument.startsWith(kPinPrefix))
            continue;
        const auto id = uuidFromText(QStringView(argument).mid(kPinPrefix.size()));
        if (id && !ids.contains(*id) && ids.size() < kMaxPins)
            ids.append(*id);
    }
    return ids;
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

SingleInstance::ImportHandOver SingleInstance::handOverImport(const QString& path,
                                                              const ImportCommand::Request& request,
                                                              std::chrono::milliseconds wait)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectMs))
        return {};
    ImportHandOver result{.reached = true};
    const QByteArray message = kImportMarker + request.encode() + '\n';
    if (message.size() > kMaxImportMessage)
        return result;
    socket.write(message);
    const QDeadlineTimer deadline(wait);
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() <= kMaxImportAnswer && !deadline.hasExpired()) {
        if (socket.bytesAvailable() == 0 &&
            !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break; // gone, or out of time
        answer += socket.read(kMaxImportAnswer + 1 - answer.size());
    }
    socket.abort();
    const qsizetype end = answer.indexOf('\n');
    if (end >= 0)
        result.outcome = ImportCommand::Outcome::decode(answer.left(end));
    return result;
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
