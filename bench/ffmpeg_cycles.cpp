// Start and stop cycles of one ffmpeg camera in one controller, as fast as they go: stopped while
// ffmpeg starts, and every tenth cycle once it streams. Afterwards the process's open files and
// threads must be back where they began, and no ffmpeg child may be left, not even as a zombie.
//
// Usage: ffmpeg_cycles URL [CYCLES]   (CYCLES default 1000; exit status 0 when nothing leaked)
#include "Platform/MemoryKeychain.h"
#include "Platform/Settings.h"
#include "Sources/CameraSource.h"
#include "Sources/FFmpeg.h"
#include "Sources/Keychain.h"
#include "Stream/StreamController.h"
#include "Stream/StreamServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

int entries(const char* path)
{
    return int(QDir(QString::fromLatin1(path))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

int openFiles() { return entries("/proc/self/fd"); }
int threads() { return entries("/proc/self/task"); }

// Children of this process, zombies included.
int children()
{
    int count = 0;
    const QString self = QString::number(::getpid());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!pid.front().isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        count += fields.size() > 1 && fields[1] == self.toLatin1() ? 1 : 0;
    }
    return count;
}

// Runs the event loop until the controller is live or has failed, at most timeout.
bool waitForOutcome(StreamController& controller, std::chrono::milliseconds timeout)
{
    const auto settled = [&] {
        const auto kind = controller.status().kind;
        return kind == StreamStatus::Kind::Live || kind == StreamStatus::Kind::Failed;
    };
    if (settled())
        return true;
    QEventLoop loop;
    QObject::connect(&controller, &StreamController::statusChanged, &loop, [&] {
        if (settled())
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return controller.status().kind == StreamStatus::Kind::Live;
}

// Waits, running the event loop, until the thread count is back at `target` (threads end a moment
// after they say they are done), at most timeout.
bool waitForThreads(int target, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (threads() != target && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return threads() == target;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ffmpeg_cycles URL [CYCLES]\n");
        return 2;
    }
    const int cycles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    QTemporaryDir scratch;
    Settings settings(scratch.filePath(QStringLiteral("cycles.conf")));
    Keychain keychain(std::make_shared<MemoryKeychain>());
    StreamServices services{.ffmpegCandidates = FFmpeg::candidates()};
    StreamController controller(settings, keychain, services);
    CameraSource camera;
    camera.id = QUuid::createUuid();
    camera.kind = SourceKind::FFmpeg;
    camera.url = QString::fromLocal8Bit(argv[1]);

    // A first run sets up what is set up once (thread pools, decoder tables).
    controller.start(camera);
    if (!waitForOutcome(controller, std::chrono::seconds(20))) {
        std::fprintf(stderr, "ffmpeg_cycles: the camera does not stream\n");
        return 1;
    }
    controller.stop();
    services.workers.waitForAll(std::chrono::seconds(10));
    waitForThreads(1, std::chrono::seconds(2)); // only the main thread, if nothing else is kept
    const int files = openFiles();
    const int threadCount = threads();

    QElapsedTimer clock;
    clock.start();
    int live = 0;
    int mostRunning = 0;
    for (int i = 0; i < cycles; ++i) {
        controller.start(camera);
        if (i % 10 == 9)
            live += waitForOutcome(controller, std::chrono::seconds(20)) ? 1 : 0;
        controller.stop();
        mostRunning = std::max(mostRunning, services.workers.running());
        QCoreApplication::processEvents();
    }
    const bool ended = services.workers.waitForAll(std::chrono::seconds(30));
    const qint64 elapsed = clock.elapsed();
    const bool threadsBack = waitForThreads(threadCount, std::chrono::seconds(10));
    QCoreApplication::processEvents();
    const int filesAfter = openFiles();
    const int left = children();
    std::printf(
        "%d cycles in %.1f s (%d of %d waited for were live; at most %d children winding down at once)\n",
        cycles, double(elapsed) / 1000, live, cycles / 10, mostRunning);
    std::printf("open files %d -> %d, threads %d -> %d, children left %d, readers left %d\n", files,
                filesAfter, threadCount, threads(), left, services.workers.running());
    const bool clean = ended && threadsBack && filesAfter == files && left == 0;
    std::printf("%s\n", clean ? "nothing leaked" : "LEAK");
    return clean ? 0 : 1;
}
