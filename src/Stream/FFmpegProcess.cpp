#include "Stream/FFmpegProcess.h"

#include "Net/RequestFailure.h"
#include "Sources/CameraSource.h"
#include "Stream/ChildProcess.h"
#include "Stream/FrameAssembler.h"
#include "Stream/LastLine.h"
#include "Stream/WorkerRegistry.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The pipe to the child's standard output holds this much, so that ffmpeg does not wait for a
// slow decode and stays at the live edge; reads then take the newest pictures.
constexpr int kPipeSize = 1024 * 1024;
constexpr qsizetype kFirstRead = 512 * 1024;
constexpr qsizetype kMinRead = 64 * 1024;
// How many of the stream's pictures one read takes at most (as for MJPEG over HTTP): while
// pictures decode faster than they come each one is shown, and under a burst every other one.
constexpr qsizetype kPicturesPerRead = 2;
// Reads of each pipe after the child has ended: more than a full pipe needs.
constexpr int kDrainReads = 64;

QString sentence(QString text)
{
    if (!text.isEmpty() && !text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    return text;
}

} // namespace

struct FFmpegProcess::Shared {
    std::atomic<bool> stopped{false};
    pid_t pid = -1;
    int wake = -1; // an eventfd: stop() writes it, the reader wakes

    ~Shared()
    {
        if (wake >= 0)
            ::close(wake);
    }
};

namespace {

// Runs on the process's own thread: reads both pipes, reaps the child, reports its end.
class ProcessReader {
public:
    ProcessReader(std::shared_ptr<FFmpegProcess::Shared> shared, UniqueFd output, UniqueFd errors,
                  UniqueFd pidfd, std::optional<int> maxPixelSize, std::shared_ptr<DecoderPool> decoders,
                  StreamReporter reporter, FFmpegProcess::Limits limits)
        : m_shared(std::move(shared))
        , m_output(std::move(output))
        , m_errors(std::move(errors))
        , m_pidfd(std::move(pidfd))
        , m_reporter(std::move(reporter))
        , m_limits(limits)
        , m_assembler(
              std::move(decoders), maxPixelSize,
              [this](const Picture& picture) {
                  m_lastPicture = Clock::now();
                  if (m_shared->stopped.load())
                      return;
                  // The camera works: an earlier run's word on why it failed is over.
                  if (!m_pictured) {
                      m_pictured = true;
                      m_reporter.postHint(std::nullopt);
                  }
                  m_reporter.post(picture);
              },
              [this] { return m_reporter.turn(); })
        , m_lastLine(&FFmpegProcess::passingNotice)
        , m_lastPicture(Clock::now())
    {
        const int pipeSize = ::fcntl(m_output.get(), F_GETPIPE_SZ);
        m_maxRead = std::max<qsizetype>(pipeSize > 0 ? pipeSize : 0, kMinRead);
        m_readSize = std::min(kFirstRead, m_maxRead);
    }

    void run()
    {
        ::pthread_setname_np(::pthread_self(), "vistrel.ffmpeg");
        std::optional<int> status;
        bool ended = false; // the child has ended (and, without a pidfd, been reaped)
        while (!ended) {
            pollfd fds[4];
            nfds_t count = 0;
            const auto watch = [&](const UniqueFd& fd) -> int {
                if (fd.get() < 0)
                    return -1;
                fds[count] = {fd.get(), POLLIN, 0};
                return int(count++);
            };
            int wakeAt = -1;
            if (!m_terminating) {
                fds[count] = {m_shared->wake, POLLIN, 0};
                wakeAt = int(count++);
            }
            const int outputAt = watch(m_output);
            const int errorsAt = watch(m_errors);
            const int endAt = watch(m_pidfd);

            int timeout = -1;
            if (m_pidfd.get() < 0)
                timeout = 100; // nothing tells of the child's end: look now and then
            const auto waitUntil = [&timeout](Clock::time_point when) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
                const int wait = int(std::clamp<long long>(left, 0, 60000));
                timeout = timeout < 0 ? wait : std::min(timeout, wait);
            };
            if (m_killAt)
                waitUntil(*m_killAt);
            if (!m_terminating)
                waitUntil(m_lastPicture + m_limits.idle);
            const int ready = ::poll(fds, count, timeout);
            if (ready < 0 && errno != EINTR) {
                // Nothing can be read or waited for any more: end the child rather than spin.
                terminate(SIGKILL);
                status = ChildProcess::reap(m_shared->pid);
                break;
            }
            if (ready > 0) {
                if (wakeAt >= 0 && fds[wakeAt].revents)
                    terminate(SIGTERM);
                if (outputAt >= 0 && fds[outputAt].revents && m_output.get() >= 0 &&
                    readOutput() == Read::Ended)
                    m_output.reset();
                if (errorsAt >= 0 && fds[errorsAt].revents && m_errors.get() >= 0 &&
                    readErrors() == Read::Ended)
                    m_errors.reset();
                if (endAt >= 0 && fds[endAt].revents)
                    ended = true;
            }
            if (!ended && m_pidfd.get() < 0) {
                int raw = 0;
                if (::waitpid(m_shared->pid, &raw, WNOHANG) == m_shared->pid) {
                    status = raw;
                    ended = true;
                }
            }
            if (!ended && !m_terminating && Clock::now() >= m_lastPicture + m_limits.idle) {
                // A camera that lost its power or its network looks like this: the connection
                // stays, nothing comes. Its last picture must not pass for live.
                m_silent = true;
                terminate(SIGTERM);
            }
            if (!ended && m_killAt && Clock::now() >= *m_killAt) {
                m_killAt.reset();
                signalChild(SIGKILL);
            }
        }
        if (m_pidfd.get() >= 0 && !status)
            status = ChildProcess::reap(m_shared->pid);

        if (m_shared->stopped.load())
            return;
        // Whatever the child wrote before it ended is in the pipes now. (Bounded: something the
        // child started may hold the pipes and go on writing.)
        for (int reads = 0; reads < kDrainReads && m_output.get() >= 0 && readOutput() == Read::More;
             ++reads) {
        }
        for (int reads = 0; reads < kDrainReads && m_errors.get() >= 0 && readErrors() == Read::More;
             ++reads) {
        }
        m_lastLine.finish();
        const FFmpegProcess::Failure failure =
            m_silent
                // Silent from the start: most likely nothing at the address answers.
                ? FFmpegProcess::Failure{RequestFailure::silenceText(m_limits.idle), true,
                                         m_pictured ? std::nullopt : std::optional(StreamHint::timedOut())}
                : FFmpegProcess::failure(m_lastLine.text(), m_lastLine.previous(),
                                         ChildProcess::terminationCode(status));
        if (!m_shared->stopped.load()) {
            m_reporter.postHint(failure.hint);
            m_reporter.postError(failure.message, failure.retry);
        }
    }

private:
    enum class Read { More, Drained, Ended };

    Read readOutput()
    {
        if (m_buffer.size() < m_readSize)
            m_buffer.resize(m_readSize);
        const ssize_t n = ::read(m_output.get(), m_buffer.data(), size_t(m_readSize));
        if (n > 0) {
            // Everything one read brings is one chunk: the assembler decodes only its newest picture.
            m_assembler.feed(m_buffer.constData(), qsizetype(n));
            if (const qsizetype size = m_assembler.pictureSize(); size > 0)
                m_readSize = std::clamp(kPicturesPerRead * size, std::min(kMinRead, m_maxRead), m_maxRead);
            return Read::More;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR) ? Read::Drained : Read::Ended;
    }

    Read readErrors()
    {
        char chunk[16 * 1024];
        const ssize_t n = ::read(m_errors.get(), chunk, sizeof chunk);
        if (n > 0) {
            m_lastLine.update(QByteArrayView(chunk, qsizetype(n)));
            return Read::More;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR) ? Read::Drained : Read::Ended;
    }

    // Stops reading and asks the child to end.
    void terminate(int signal)
    {
        m_terminating = true;
        m_output.reset();
        m_errors.reset();
        signalChild(signal);
        if (signal != SIGKILL)
            m_killAt = Clock::now() + m_limits.killAfter;
    }

    void signalChild(int signal) { ChildProcess::signal(m_shared->pid, signal); }

    std::shared_ptr<FFmpegProcess::Shared> m_shared;
    UniqueFd m_output;
    UniqueFd m_errors;
    UniqueFd m_pidfd;
    StreamReporter m_reporter;
    const FFmpegProcess::Limits m_limits;
    FrameAssembler m_assembler;
    LastLine m_lastLine;
    Clock::time_point m_lastPicture; // or the start
    bool m_silent = false;
    bool m_pictured = false; // a picture has come
    QByteArray m_buffer;
    qsizetype m_readSize = kFirstRead;
    qsizetype m_maxRead = kFirstRead;
    bool m_terminating = false;
    std::optional<Clock::time_point> m_killAt;
};

} // namespace

namespace {

// The protocols ffmpeg may open for an address of each scheme; for any other scheme, the scheme
// alone. RTSP carries its pictures in RTP over the RTSP connection, or over UDP where a server
// offers only that.
QString protocolsFor(const QString& address)
{
    const qsizetype schemeEnd = address.indexOf(u"://");
    if (schemeEnd <= 0)
        return QStringLiteral("file"); // a path
    const QString scheme = address.left(schemeEnd).toLower();
    static const QMap<QString, QString> known{
        {QStringLiteral("http"), QStringLiteral("http,tcp")},
        {QStringLiteral("https"), QStringLiteral("https,tls,tcp")},
        {QStringLiteral("rtsp"), QStringLiteral("rtp,tcp,udp")},
        {QStringLiteral("rtsps"), QStringLiteral("rtp,tcp,tls,udp")},
        {QStringLiteral("rtmp"), QStringLiteral("rtmp,tcp")},
        {QStringLiteral("rtmps"), QStringLiteral("rtmps,tls,tcp")},
    };
    return known.value(scheme, scheme);
}

// Formats that make no request of their own: what a camera with credentials may be read as.
// (HLS and DASH fetch the addresses their playlists name, with the same headers, wherever they are.)
const QString kSelfContainedFormats =
    QStringLiteral("mpjpeg,mjpeg,jpeg_pipe,h264,hevc,mpegts,matroska,flv,mov,avi");

} // namespace

QStringList FFmpegProcess::arguments(const Input& input, std::optional<int> maxPixelSize)
{
    const QString& address = input.address;
    const bool rtsp = address.startsWith(u"rtsp");
    QStringList list{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-nostdin")};
    if (rtsp)
        // Probing stops at the first packet (by default it waits for about twenty pictures, the
        // whole of an RTSP camera's first 2.5 s), and what it read is kept: "nobuffer" would throw
        // away the first key frame and wait for the next one.
        list << QStringLiteral("-probesize") << QStringLiteral("32");
    else
        list << QStringLiteral("-fflags") << QStringLiteral("nobuffer");
    list << QStringLiteral("-flags") << QStringLiteral("low_delay");
    list << QStringLiteral("-protocol_whitelist") << protocolsFor(address);
    if (rtsp)
        // TCP first; UDP where a server refuses TCP (some answer only "461 Unsupported transport").
        list << QStringLiteral("-rtsp_flags") << QStringLiteral("prefer_tcp");
    const bool http = address.startsWith(u"http");
    if (http)
        // Redirects were followed under the request policy before ffmpeg starts.
        list << QStringLiteral("-max_redirects") << QStringLiteral("0");
    if (address.startsWith(u"https")) {
        list << QStringLiteral("-tls_verify") << QStringLiteral("1");
        if (!input.caFile.isEmpty())
            list << QStringLiteral("-ca_file") << input.caFile;
    }
    if (http && !input.headers.isEmpty()) {
        QString block;
        for (auto it = input.headers.cbegin(); it != input.headers.cend(); ++it)
            block += it.key() + QStringLiteral(": ") + it.value() + QStringLiteral("\r\n");
        list << QStringLiteral("-headers") << block << QStringLiteral("-format_whitelist")
             << kSelfContainedFormats;
    }
    const int width = maxPixelSize.value_or(1280);
    list << QStringLiteral("-i") << address;
    if (rtsp)
        // After so short a probe the first packet may have been sound, the picture's size still
        // unknown: without naming the picture's stream ffmpeg would write none.
        list << QStringLiteral("-map") << QStringLiteral("0:v:0");
    list << QStringLiteral("-an") << QStringLiteral("-vf")
         << QStringLiteral("scale='min(%1,iw)':-2,fps=15").arg(width) << QStringLiteral("-f")
         << QStringLiteral("mjpeg") << QStringLiteral("-q:v") << QStringLiteral("5")
         << QStringLiteral("pipe:1");
    return list;
}

FFmpegProcess::Failure FFmpegProcess::failure(const QString& lastLine, const QString& lineBefore,
                                              int exitCode)
{
    // GnuTLS: "Peer certificate failed verification"; OpenSSL: "certificate verify failed".
    static const QRegularExpression certificate(QStringLiteral(R"(certificate (failed )?verif)"),
                                                QRegularExpression::CaseInsensitiveOption);
    // "[hls @ 0x55d0c8e0] Format not on whitelist '...'": a playlist, refused with credentials.
    static const QRegularExpression playlist(QStringLiteral(R"(^\[(hls|dash)\b.*not on whitelist)"));
    for (const QString& line : {lastLine, lineBefore}) {
        if (certificate.match(line).hasMatch())
            return {QStringLiteral("The camera's certificate is not trusted."), true};
        if (playlist.match(line).hasMatch())
            return {
                QStringLiteral("This address is a playlist, and with a token or password it plays only as an "
                               "HLS / video URL camera."),
                false};
    }
    const QString line = redactAddresses(lastLine);
    if (line.isEmpty())
        return {QStringLiteral("ffmpeg stopped (code %1).").arg(exitCode), true, std::nullopt};
    return {sentence(QStringLiteral("ffmpeg: ") + line), true, hint(lastLine, lineBefore)};
}

std::optional<StreamHint> FFmpegProcess::hint(const QString& lastLine, const QString& lineBefore)
{
    // As ffmpeg words them for http, https and rtsp: "Connection refused", "Server returned 404
    // Not Found", "401 Unauthorized (authorization failed)", "403 Forbidden (access denied)",
    // "Connection timed out", and "Failed to resolve hostname …" on the line before an
    // "Input/output error".
    struct Cause {
        QRegularExpression pattern;
        StreamHint (*hint)();
    };
    static const QList<Cause> causes{
        {QRegularExpression(QStringLiteral(R"(connection refused)"),
                            QRegularExpression::CaseInsensitiveOption),
         &StreamHint::refused},
        {QRegularExpression(QStringLiteral(R"(\b404\b|not found)"),
                            QRegularExpression::CaseInsensitiveOption),
         &StreamHint::notFound},
        {QRegularExpression(
             QStringLiteral(R"(\b40[13]\b|unauthori[sz]ed|authori[sz]ation failed|access denied|forbidden)"),
             QRegularExpression::CaseInsensitiveOption),
         &StreamHint::unauthorised},
        {QRegularExpression(QStringLiteral(R"(timed out)"), QRegularExpression::CaseInsensitiveOption),
         &StreamHint::timedOut},
        {QRegularExpression(QStringLiteral(R"(resolve host|name or service not known|name resolution)"),
                            QRegularExpression::CaseInsensitiveOption),
         &StreamHint::unknownHost},
    };
    for (const QString& line : {lastLine, lineBefore})
        for (const Cause& cause : causes)
            if (cause.pattern.match(line).hasMatch())
                return cause.hint();
    return std::nullopt;
}

bool FFmpegProcess::passingNotice(const QString& line)
{
    // "[rtsp @ 0x55d0c8e0] method SETUP failed: 461 Unsupported transport": TCP was refused, and
    // ffmpeg goes on over UDP.
    return line.contains(u"method SETUP failed: 461");
}

FFmpegProcess::Started FFmpegProcess::start(const QString& program, const QStringList& arguments,
                                            std::optional<int> maxPixelSize,
                                            std::shared_ptr<DecoderPool> decoders, StreamReporter reporter,
                                            Limits limits, WorkerRegistry& workers)
{
    const auto failed = [](int error) { return Started{nullptr, sentence(qt_error_string(error))}; };

    UniqueFd output, outputEnd, errors, errorsEnd;
    if (!ChildProcess::makePipe(output, outputEnd) || !ChildProcess::makePipe(errors, errorsEnd))
        return failed(errno);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0)
        return failed(errno);
    ::fcntl(output.get(), F_SETPIPE_SZ, kPipeSize); // a smaller pipe only costs more reads

    ChildProcess::Started child =
        ChildProcess::spawn({program, arguments, {-1, outputEnd.get(), errorsEnd.get()}, limits.dataBytes});
    if (child.pid < 0)
        return failed(child.error);
    const pid_t pid = child.pid;
    outputEnd.reset();
    errorsEnd.reset();
    // Without a pidfd (kernels before 5.3) the reader looks now and then.
    UniqueFd pidfd = std::move(child.pidfd);
    ::fcntl(output.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(errors.get(), F_SETFL, O_NONBLOCK);

    auto shared = std::make_shared<Shared>();
    shared->pid = pid;
    shared->wake = wake.release();
    WorkerRegistry::Ticket ticket = workers.enter();
    try {
        auto reader =
            std::make_unique<ProcessReader>(shared, std::move(output), std::move(errors), std::move(pidfd),
                                            maxPixelSize, std::move(decoders), std::move(reporter), limits);
        std::thread([reader = std::move(reader), ticket]() mutable {
            reader->run();
            reader.reset(); // its pipes close before the count says it is gone
            ticket.reset();
        }).detach();
    } catch (const std::system_error& error) {
        ::kill(pid, SIGKILL);
        ChildProcess::reap(pid);
        return failed(error.code().value());
    }
    return {std::unique_ptr<FFmpegProcess>(new FFmpegProcess(std::move(shared))), {}};
}

FFmpegProcess::FFmpegProcess(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
}

FFmpegProcess::~FFmpegProcess() { stop(); }

void FFmpegProcess::stop()
{
    if (m_shared->stopped.exchange(true))
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_shared->wake, &one, sizeof one);
}

pid_t FFmpegProcess::pid() const { return m_shared->pid; }
