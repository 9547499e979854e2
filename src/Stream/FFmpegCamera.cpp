/*
 * Gets an ffmpeg child running on the camera's address and reports what goes wrong on the way.
 * start() calls begin(), which finds the program and checks the address; launch() then runs
 * directly from there, or for http and https later, from the fetch's callback. What fails inside
 * begin() is returned for start() to report, what fails in the callback is posted. m_resolve and
 * m_process hold the two stages, and stop() drops both.
 */
#include "Stream/FFmpegCamera.h"

#include "Net/HTTPFetch.h"
#include "Net/RequestPolicy.h"
#include "Platform/PlatformText.h"
#include "Sources/FFmpeg.h"
#include "Stream/StreamServices.h"
#include "Stream/VideoOutput.h"

#include <QNetworkRequest>
#include <QUrl>

namespace {

bool isHTTP(const QUrl& url) { return url.scheme() == u"http" || url.scheme() == u"https"; }

// A map holds one value per name: of two headers with the same name, the later one replaces the
// earlier.
QMap<QString, QString> headerMap(const RequestPolicy::Headers& headers)
{
    QMap<QString, QString> map;
    for (const auto& [name, value] : headers)
        map.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    return map;
}

} // namespace

FFmpegCamera::FFmpegCamera(const Transport::Setup& setup)
    // Whatever ffmpeg opens (a path too) loses all surrounding white space, line breaks included.
    : m_address(setup.camera.url.trimmed())
    , m_headers(setup.camera.headers(setup.keychain))
    , m_maxPixelSize(setup.maxPixelSize)
    , m_services(setup.services)
    , m_reporter(setup.reporter)
{
}

FFmpegCamera::~FFmpegCamera() = default;

void FFmpegCamera::start()
{
    if (const auto failure = begin()) {
        stop();
        m_reporter.fail(failure->message, failure->retry);
        return;
    }
    m_reporter.setVideoOutput(VideoOutput::frame());
}

void FFmpegCamera::stop()
{
    m_resolve.reset();
    m_process.reset();
}

std::optional<FFmpegProcess::Failure> FFmpegCamera::begin()
{
    const auto path = FFmpeg::path(m_services.ffmpegCandidates);
    if (!path)
        return FFmpegProcess::Failure{platformText(PlatformText::FFmpegNotFound), false};
    // Kept in a member because launch() may run only after begin() has returned.
    m_program = *path;
    if (m_address.isEmpty())
        return FFmpegProcess::Failure{QStringLiteral("The address is not valid."), false};

    const QUrl url(m_address, QUrl::StrictMode);
    if (!isHTTP(url))
        return launch(m_address, {});

    QNetworkRequest request(url);
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key().toLatin1(), it.value().toUtf8());
    const RequestPolicy policy;
    const auto first = policy.first(request);
    if (const auto* failure = std::get_if<RequestFailure>(&first))
        return FFmpegProcess::Failure{failure->message(), false};
    // Copied into the callback below, which runs when this local is gone.
    const RequestPolicy::Step asked = std::get<RequestPolicy::Step>(first);

    const auto head = m_services.durations.responseHeadTimeout;
    m_resolve = std::make_unique<HTTPFetch>(m_services.network, request, policy,
                                            HTTPFetch::Limits{head, head, 0, true});
    m_resolve->start([this, asked](HTTPFetch::Result result) {
        std::optional<FFmpegProcess::Failure> failed;
        if (const auto* answer = std::get_if<HTTPFetch::Answer>(&result)) {
            // Takes the headers of the step that answered, not m_headers: what the policy dropped
            // on a redirect must not reach ffmpeg.
            failed = launch(answer->step.url.toString(QUrl::FullyEncoded), headerMap(answer->step.headers));
        } else {
            const auto& failure = std::get<RequestFailure>(result);
            // These kinds end the attempt without starting ffmpeg, which would otherwise be sent
            // to an address the policy has just refused.
            switch (failure.kind) {
            case RequestFailure::Kind::UntrustedCertificate:
            case RequestFailure::Kind::InsecureRedirect:
            case RequestFailure::Kind::TooManyRedirects:
            case RequestFailure::Kind::RedirectElsewhere:
            case RequestFailure::Kind::Protocol:
                failed = FFmpegProcess::Failure{failure.message(), true};
                break;
            default:
                // The address answers nothing ffmpeg could read either; ffmpeg says why in its
                // own words, on the address as given.
                failed = launch(asked.url.toString(QUrl::FullyEncoded), headerMap(asked.headers));
                break;
            }
        }
        if (failed)
            m_reporter.postError(failed->message, failed->retry);
    });
    // Nothing has failed so far, though the answer is still to come; start() sets the video output
    // meanwhile.
    return std::nullopt;
}

std::optional<FFmpegProcess::Failure> FFmpegCamera::launch(const QString& address,
                                                           const QMap<QString, QString>& headers)
{
    const FFmpegProcess::Input input{address, headers, m_services.ffmpegCaFile};
    const FFmpegProcess::Limits limits{m_services.durations.ffmpegKillAfter,
                                       m_services.durations.ffmpegIdleTimeout, m_services.ffmpegDataBytes};
    // The limit goes in twice: into the arguments, where ffmpeg scales, and to the reader that
    // decodes its pictures. Without a limit the arguments still cap the width at 1280.
    auto started =
        FFmpegProcess::start(m_program, FFmpegProcess::arguments(input, m_maxPixelSize), m_maxPixelSize,
                             m_services.decoders, m_reporter, limits, m_services.workers);
    if (!started.process)
        return FFmpegProcess::Failure{QStringLiteral("ffmpeg could not start: ") + started.error, false};
    m_process = std::move(started.process);
    return std::nullopt;
}
