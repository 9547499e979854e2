#include "Stream/PlayerProcess.h"

#include "Net/RequestFailure.h"
#include "Stream/ChildProcess.h"
#include "Stream/PlayerChannel.h"
#include "Stream/PlayerRelay.h"
#include "Stream/SharedFrames.h"
#include "Stream/WorkerRegistry.h"

#include <QFile>
#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <cerrno>
#include <csignal>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

namespace {

// How often the child's memory and the player's progress are looked at.
constexpr auto kCheckInterval = std::chrono::seconds(1);

// The child's resident memory, from its statm.
qint64 residentBytes(pid_t pid)
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QByteArrayList fields = statm.read(256).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Ends a child on a thread of its own: SIGTERM to its group at once, SIGKILL if it is still
// there killAfter later, then reaped.
void endInBackground(pid_t pid, int pidfd, std::chrono::milliseconds killAfter, WorkerRegistry& workers)
{
    ChildProcess::signal(pid, SIGTERM);
    std::thread([pid, fd = UniqueFd(pidfd), killAfter, ticket = workers.enter()] {
        bool ended = false;
        if (fd.valid()) {
            pollfd watch{fd.get(), POLLIN, 0};
            int ready;
            do {
                ready = ::poll(&watch, 1, int(killAfter.count()));
            } while (ready < 0 && errno == EINTR);
            ended = ready > 0;
        } else {
            const auto until = std::chrono::steady_clock::now() + killAfter;
            int status = 0;
            while (!ended && std::chrono::steady_clock::now() < until) {
                ended = ::waitpid(pid, &status, WNOHANG) == pid;
                if (!ended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (ended)
                return;
        }
        if (!ended)
            ChildProcess::signal(pid, SIGKILL);
        ChildProcess::reap(pid);
    }).detach();
}

} // namespace

// The pictures' memory, kept while any picture shown from it exists, and the way back to the
// player (null once it is gone) to tell the child that a picture's slot is free.
struct PlayerProcess::Shared {
    std::unique_ptr<SharedFrames> frames;
    PlayerProcess* owner = nullptr;
};

namespace {

struct Lease {
    std::shared_ptr<void> shared;
    qint64 sequence;
    void (*released)(void* shared, qint64 sequence);
};

void endLease(void* info)
{
    auto* lease = static_cast<Lease*>(info);
    lease->released(lease->shared.get(), lease->sequence);
    delete lease;
}

} // namespace

PlayerProcess::PlayerProcess(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
}

PlayerProcess::~PlayerProcess() { stop(); }

QString PlayerProcess::memoryText()
{
    return QStringLiteral("The video needed more memory than a camera may use.");
}

bool PlayerProcess::start()
{
    if (m_channel)
        return false;
    m_relay =
        new PlayerRelay(m_setup.network, m_setup.url, m_setup.headers, {m_setup.head, m_setup.idle}, this);
    if (!m_relay->listen())
        return false;
    m_shared = std::make_shared<Shared>();
    m_shared->frames = SharedFrames::create();
    if (!m_shared->frames)
        return false;
    m_shared->owner = this;

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    if (!ours.raiseAboveStdio() || !theirs.raiseAboveStdio())
        return false;
    // Its channel as descriptor 3, the pictures' memory as 4; its errors go where Vistrel's go.
    ChildProcess::Started child = ChildProcess::spawn({m_setup.program,
                                                       {QStringLiteral("--player")},
                                                       {-1, -1, 2, theirs.get(), m_shared->frames->fd()},
                                                       0});
    if (child.pid < 0)
        return false;
    theirs.reset(); // the channel ends when the child does
    m_pid = child.pid;
    m_pidfd = child.pidfd.release();

    m_channel = new PlayerChannel(std::move(ours), this);
    connect(m_channel, &PlayerChannel::received, this, &PlayerProcess::received);
    connect(m_channel, &PlayerChannel::closed, this,
            [this] { fail(QStringLiteral("The video player stopped unexpectedly.")); });
    m_check = new QTimer(this);
    connect(m_check, &QTimer::timeout, this, &PlayerProcess::check);
    m_check->start(kCheckInterval);
    m_taking = new QTimer(this);
    m_taking->setSingleShot(true);
    connect(m_taking, &QTimer::timeout, this, &PlayerProcess::giveUpTaking);
    m_sinceStart.start();
    m_channel->send("open " + m_relay->entry());
    if (!m_drawSize.isEmpty())
        setDrawSize(std::exchange(m_drawSize, {}));
    return true;
}

void PlayerProcess::stop()
{
    m_stopped = true;
    m_waiters.clear(); // never answered now
    if (m_shared)
        m_shared->owner = nullptr; // pictures still shown tell nobody when they go
    if (m_check)
        m_check->stop();
    if (m_taking)
        m_taking->stop();
    if (m_channel)
        m_channel->close();
    if (m_pid > 0) {
        endInBackground(m_pid, m_pidfd, m_setup.killAfter, m_setup.workers);
        m_pid = -1;
        m_pidfd = -1;
    }
    delete m_relay; // ends the requests it makes
    m_relay = nullptr;
    m_failed = true; // nothing more to say
}

void PlayerProcess::setDrawSize(QSize size)
{
    if (size.isEmpty())
        size = QSize();
    if (size == m_drawSize)
        return;
    m_drawSize = size;
    if (m_channel && m_channel->isOpen())
        m_channel->send("size " + QByteArray::number(size.width()) + ' ' + QByteArray::number(size.height()));
}

void PlayerProcess::received(const QByteArray& line)
{
    if (m_failed)
        return;
    const QByteArrayList words = line.split(' ');
    const QByteArray& name = words.first();
    if (name == "frame") {
        showFrame(words);
    } else if (name == "taken") {
        taken(words);
    } else if (name == "picture") {
        m_sincePicture.start();
    } else if (name == "video" && words.size() == 3) {
        const QSize size(words[1].toInt(), words[2].toInt());
        if (!size.isEmpty() && size.width() < 1 << 16 && size.height() < 1 << 16 && size != m_videoSize) {
            m_videoSize = size;
            emit videoSizeChanged(size);
        }
    } else if (name == "ready" && !m_ready) {
        m_ready = true;
        m_sincePicture.start();
        emit ready();
    } else if (name == "ended") {
        m_ended = true;
    } else if (name == "failed") {
        const qsizetype space = line.indexOf(' ');
        fail(space > 0 ? QString::fromUtf8(line.mid(space + 1)) : QString());
    }
}

std::optional<PlayerProcess::Drawn> PlayerProcess::drawn(const QByteArrayList& words)
{
    if (words.size() != 6)
        return std::nullopt;
    bool ok[5] = {};
    const qint64 sequence = words[1].toLongLong(&ok[0]);
    const int slot = words[2].toInt(&ok[1]);
    const QSize size(words[3].toInt(&ok[2]), words[4].toInt(&ok[3]));
    const qsizetype stride = words[5].toLongLong(&ok[4]);
    for (bool each : ok)
        if (!each)
            return std::nullopt;
    const unsigned char* pixels = m_shared->frames->slot(slot);
    if (sequence <= 0 || !pixels || stride <= 0 || !SharedFrames::fits(size, std::size_t(stride))) {
        // Not a picture of ours: its slot, if any, goes back at once.
        if (sequence > 0)
            released(sequence);
        return std::nullopt;
    }
    return Drawn{sequence, slot, pixels, size, stride};
}

void PlayerProcess::showFrame(const QByteArrayList& words)
{
    const std::optional<Drawn> picture = drawn(words);
    if (!picture)
        return;
    m_sincePicture.start();
    auto* lease = new Lease{m_shared, picture->sequence, [](void* shared, qint64 sequence) {
                                if (PlayerProcess* owner = static_cast<Shared*>(shared)->owner)
                                    owner->released(sequence);
                            }};
    m_frame = QImage(picture->pixels, picture->size.width(), picture->size.height(), picture->stride,
                     QImage::Format_RGB32, &endLease, lease);
    emit frameChanged();
}

void PlayerProcess::takePicture(PictureTurn turn, std::function<void(const QImage&)> done)
{
    if (m_stopped)
        return;
    if (m_failed || !m_channel || !m_channel->isOpen()) {
        done({});
        return;
    }
    m_waiters.append({turn, std::move(done)});
    // One question at a time: its answer is every waiter's.
    if (m_waiters.size() == 1) {
        m_channel->send("take");
        m_taking->start(m_setup.picture);
    }
}

void PlayerProcess::taken(const QByteArrayList& words)
{
    const std::optional<Drawn> picture = words.size() == 1 ? std::nullopt : drawn(words);
    if (m_waiters.isEmpty()) {
        // Too late (given up on), or never asked for.
        if (picture)
            released(picture->sequence);
        return;
    }
    m_taking->stop();
    if (!picture) {
        giveUpTaking();
        return;
    }
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    QList<PictureTurn> turns;
    for (const Waiter& waiter : waiters)
        turns.append(waiter.turn);
    // Copied out and turned on the thread pool; the memory stays mapped, and the slot held, until
    // that is done and the slot's memory is given back.
    auto* watcher = new QFutureWatcher<QList<QImage>>(this);
    connect(watcher, &QFutureWatcher<QList<QImage>>::finished, this,
            [this, watcher, waiters, sequence = picture->sequence] {
                watcher->deleteLater();
                released(sequence);
                const QList<QImage> pictures = watcher->result();
                const QPointer<PlayerProcess> alive(this);
                for (qsizetype i = 0; i < waiters.size() && alive && !m_stopped; ++i)
                    waiters[i].done(pictures.value(i));
            });
    watcher->setFuture(QtConcurrent::run([shared = m_shared, picture = *picture, turns] {
        const QImage slot(picture.pixels, picture.size.width(), picture.size.height(), picture.stride,
                          QImage::Format_RGB32);
        QList<QImage> pictures;
        for (const PictureTurn& turn : turns)
            pictures.append(turn.isIdentity() ? slot.copy() : turn.applied(slot));
        // The views' pictures take a small part of a slot: the rest goes back until needed.
        shared->frames->discard(picture.slot);
        return pictures;
    }));
}

void PlayerProcess::giveUpTaking()
{
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    const QPointer<PlayerProcess> alive(this);
    for (const Waiter& waiter : waiters)
        if (alive && !m_stopped)
            waiter.done({});
}

void PlayerProcess::released(qint64 sequence)
{
    if (m_channel && m_channel->isOpen())
        m_channel->send("release " + QByteArray::number(sequence));
}

void PlayerProcess::check()
{
    if (m_failed || m_pid <= 0)
        return;
    if (m_setup.residentBytes > 0 && residentBytes(m_pid) > m_setup.residentBytes) {
        // A hostile stream (an endless playlist) grows the player without end: it goes first.
        ChildProcess::signal(m_pid, SIGKILL);
        return fail(memoryText());
    }
    const auto elapsed = [](const QElapsedTimer& timer) {
        return std::chrono::milliseconds(timer.elapsed());
    };
    if (!m_ready && elapsed(m_sinceStart) > m_setup.startWithin)
        return fail(RequestFailure{RequestFailure::Kind::TimedOut}.message());
    // A camera that lost its power or its network looks like this: the connection stays, nothing
    // comes. Its last picture must not pass for live.
    if (m_ready && !m_ended && elapsed(m_sincePicture) > m_setup.silence)
        return fail(RequestFailure::silenceText(m_setup.silence));
}

void PlayerProcess::fail(const QString& cause)
{
    if (m_failed)
        return;
    m_failed = true;
    QString text = cause;
    if (cause != memoryText() && m_relay && m_relay->lastFailure())
        text = m_relay->lastFailure()->message();
    if (text.isEmpty())
        text = QStringLiteral("The video could not be opened.");
    // The child has no picture to give any more.
    giveUpTaking();
    emit failed(text);
}
