// The two ways Vistrel reads HTTP, side by side on the same local stream: its own reader on the
// socket (HTTPStream, which MJPEG cameras use) and Qt's network manager (which snapshots and Home
// Assistant use). Transport alone: the body is counted, not parsed. Figures per frame: CPU time of
// the whole process (the manager's own thread included) and context switches.
#include "Net/HTTPStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

QString g_dataDir;

// 60 frames of ffmpeg's test pattern at `size`, made once and kept; returns their folder.
QString frames(const QString& size)
{
    const QString dir = QDir(g_dataDir).filePath(u"http-"_qs + size);
    if (!QFile::exists(dir + u"/done"_qs)) {
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QStringList args{u"-nostdin"_qs,
                               u"-loglevel"_qs,
                               u"error"_qs,
                               u"-f"_qs,
                               u"lavfi"_qs,
                               u"-i"_qs,
                               u"testsrc2=size=%1:rate=15"_qs.arg(size),
                               u"-frames:v"_qs,
                               u"60"_qs,
                               u"-q:v"_qs,
                               u"4"_qs,
                               dir + u"/f%03d.jpg"_qs};
        if (QProcess::execute(u"ffmpeg"_qs, args) != 0) {
            std::fprintf(stderr, "ffmpeg could not make the test frames\n");
            std::exit(1);
        }
        QFile(dir + u"/done"_qs).open(QIODevice::WriteOnly);
    }
    return dir;
}

// The test camera server (tests/support/mjpeg_server.py) on 127.0.0.1, one per frame size.
class Server {
public:
    explicit Server(const QString& size)
    {
        m_process.setProgram(QStandardPaths::findExecutable(u"python3"_qs));
        m_process.setArguments({QStringLiteral(VISTREL_MJPEG_SERVER_SCRIPT), u"--frames-dir"_qs, frames(size),
                                u"--watch-stdin"_qs, u"--lifetime"_qs, u"900"_qs, u"--max-seconds"_qs,
                                u"300"_qs});
        m_process.start();
        QElapsedTimer clock;
        clock.start();
        QByteArray out;
        while (m_port == 0 && clock.elapsed() < 30000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(1000);
            out += m_process.readAllStandardOutput();
            if (out.startsWith("port ") && out.contains('\n'))
                m_port = out.mid(5, out.indexOf('\n') - 5).toInt();
        }
        if (m_port == 0) {
            std::fprintf(stderr, "the test server did not start\n");
            std::exit(1);
        }
        // Its event lines are of no interest; read them so that it never blocks on a full pipe.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_process.readAllStandardOutput(); });
    }
    ~Server()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    QUrl url(int count, int fps) const
    {
        return QUrl(u"http://127.0.0.1:%1/stream?count=%2&fps=%3&style=go2rtc&end=close"_qs.arg(m_port)
                        .arg(count)
                        .arg(fps));
    }

private:
    QProcess m_process;
    int m_port = 0;
};

Server& server(const QString& size)
{
    static std::map<QString, std::unique_ptr<Server>> servers;
    auto& slot = servers[size];
    if (!slot)
        slot = std::make_unique<Server>(size);
    return *slot;
}

struct Usage {
    double cpuMs = 0;
    double switches = 0;
    static Usage now()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return {double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0,
                double(usage.ru_nvcsw + usage.ru_nivcsw)};
    }
};

// Runs the event loop until `done` is called (at most two minutes).
class Waiter {
public:
    void done() { m_loop.quit(); }
    void wait()
    {
        QTimer::singleShot(120000, &m_loop, &QEventLoop::quit);
        m_loop.exec();
    }

private:
    QEventLoop m_loop;
};

qint64 readOwn(const QUrl& url)
{
    qint64 bytes = 0;
    Waiter waiter;
    HTTPStream stream(
        QNetworkRequest(url), {std::chrono::seconds(60), std::chrono::seconds(60)},
        [&bytes](std::span<const QByteArrayView> body) {
            for (const QByteArrayView piece : body)
                bytes += piece.size();
        },
        [&waiter](const std::optional<RequestFailure>&) { waiter.done(); });
    stream.start();
    waiter.wait();
    return bytes;
}

qint64 readManager(QNetworkAccessManager& manager, const QUrl& url)
{
    qint64 bytes = 0;
    Waiter waiter;
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [&bytes, reply] { bytes += reply->readAll().size(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
        bytes += reply->readAll().size();
        waiter.done();
    });
    waiter.wait();
    reply->deleteLater();
    return bytes;
}

// Arguments: reader (0 own, 1 network manager), frame height (1080 or 36), frames per second
// (0: as fast as the loopback goes).
void stream(benchmark::State& state)
{
    const bool manager = state.range(0) == 1;
    const QString size = state.range(1) == 1080 ? u"1920x1080"_qs : u"64x36"_qs;
    const int fps = int(state.range(2));
    const int count = 300;
    const QUrl url = server(size).url(count, fps);
    QNetworkAccessManager network;
    Usage used;
    qint64 bytes = 0;
    for (auto _ : state) {
        const Usage before = Usage::now();
        bytes = manager ? readManager(network, url) : readOwn(url);
        const Usage after = Usage::now();
        used.cpuMs += after.cpuMs - before.cpuMs;
        used.switches += after.switches - before.switches;
        state.SetIterationTime((after.cpuMs - before.cpuMs) / 1000.0);
    }
    const double frames = double(count) * double(state.iterations());
    state.counters["cpu_ms_per_frame"] = used.cpuMs / frames;
    state.counters["switches_per_frame"] = used.switches / frames;
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(stream)
    ->ArgNames({"manager", "height", "fps"})
    ->ArgsProduct({{0, 1}, {1080, 36}, {0, 60}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const char* dir = std::getenv("VISTREL_BENCH_DATA");
    g_dataDir = dir ? QString::fromLocal8Bit(dir) : QDir::current().filePath(u"bench-data"_qs);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
