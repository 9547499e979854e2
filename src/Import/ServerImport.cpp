#include "Import/ServerImport.h"

#include "HomeAssistant/HomeAssistant.h"
#include "Import/RTSPPortCheck.h"
#include "Import/ServerAnswers.h"
#include "Net/RequestFailure.h"
#include "Net/RequestPolicy.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace {

using Verdict = ServerAnswers::Recognition::Verdict;
using Kind = ImportFailure::Kind;

QString basicCredentials(const QUrl& url)
{
    const QString user = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    if (user.isEmpty() || password.isNull())
        return {};
    return QStringLiteral("Basic ") + QString::fromLatin1((user + u':' + password).toUtf8().toBase64());
}

// A request that got no answer, worded for a server rather than a camera.
ImportFailure unreachable(const RequestFailure& failure)
{
    switch (failure.kind) {
    case RequestFailure::Kind::Network:
        return {Kind::Unreachable,
                QStringLiteral("The server could not be reached: ") +
                    RequestFailure::networkText(failure.detail, QStringLiteral("the connection failed."))};
    case RequestFailure::Kind::Idle:
    case RequestFailure::Kind::TimedOut:
        return {Kind::Unreachable, QStringLiteral("The server did not answer in time.")};
    case RequestFailure::Kind::TooLarge:
        return {Kind::BadAnswer, QStringLiteral("The server's answer is too large.")};
    case RequestFailure::Kind::UntrustedCertificate:
        return {Kind::Unreachable, QStringLiteral("The server's certificate is not trusted.")};
    default: return {Kind::Unreachable, failure.message()};
    }
}

std::optional<ImportFailure> hinted(Verdict verdict)
{
    switch (verdict) {
    case Verdict::NeedsToken:
        return ImportFailure{
            Kind::NeedsToken,
            QStringLiteral("This is Home Assistant: it needs a long-lived access token (your HA "
                           "profile \u203A Security \u203A Long-lived access tokens).")};
    case Verdict::TokenRefused:
        return ImportFailure{Kind::TokenRefused, QStringLiteral("Home Assistant refused the token.")};
    case Verdict::NeedsPassword:
        return ImportFailure{
            Kind::NeedsPassword,
            QStringLiteral("go2rtc asks for a user name and password: put them in the address, "
                           "as in http://user:password@server.local:1984.")};
    case Verdict::PasswordRefused:
        return ImportFailure{Kind::PasswordRefused,
                             QStringLiteral("go2rtc refused the user name and password.")};
    case Verdict::NeedsAPIKey:
        return ImportFailure{
            Kind::NeedsAPIKey,
            QStringLiteral("Moonraker refused the request. Vistrel sends no API key: add this "
                           "computer to the trusted clients in Moonraker's configuration.")};
    case Verdict::LoginPage:
        return ImportFailure{
            Kind::LoginPage,
            QStringLiteral("The server answers with a login page. Vistrel imports from Frigate's "
                           "port 5000, which needs no login; Frigate's authenticated port (8971) "
                           "is not supported.")};
    case Verdict::Recognised:
    case Verdict::Other: break;
    }
    return std::nullopt;
}

bool credentialsGiven(ServerKind server, const ServerImport::Request& request, const QUrl& base)
{
    return server == ServerKind::HomeAssistant ? !request.token.isEmpty() : !base.userInfo().isEmpty();
}

} // namespace

ServerImport::ServerImport(QNetworkAccessManager& network, const Durations& durations, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_durations(durations)
{
}

ServerImport::~ServerImport() { m_ended = true; }

std::optional<QUrl> ServerImport::serverAddress(const QString& text)
{
    QString trimmed = RequestPolicy::trimmedAddress(text);
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (!trimmed.isEmpty() && !scheme.match(trimmed).hasMatch())
        trimmed.prepend(QStringLiteral("http://"));
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
        return std::nullopt;
    url.setQuery(QString());
    url.setFragment(QString());
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

void ServerImport::start(const Request& request, std::function<void(Result)> done)
{
    m_request = request;
    m_done = std::move(done);
    const auto base = serverAddress(request.address);
    if (!base) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                finish(
                    ImportFailure{Kind::InvalidAddress,
                                  QStringLiteral("The address is not valid: type the server's web address, "
                                                 "such as http://server.local:1984.")});
            },
            Qt::QueuedConnection);
        return;
    }
    m_base = *base;
    const QList<ServerKind> servers =
        request.server ? QList<ServerKind>{*request.server} : ServerKinds::allCases();
    for (ServerKind server : servers)
        m_probes.append(Probe{server});
    // All at once: each server's own path tells it apart, and an answer elsewhere means nothing.
    for (qsizetype i = 0; i < m_probes.size(); ++i) {
        m_probes[i].fetch = fetch(m_probes[i].server, ServerAnswers::recognitionPath(m_probes[i].server),
                                  [this, i](HTTPFetch::Result result) {
                                      m_probes[i].result = std::move(result);
                                      decide();
                                  });
    }
}

HTTPFetch* ServerImport::fetch(ServerKind server, const QString& path,
                               std::function<void(HTTPFetch::Result)> done)
{
    QUrl url = HomeAssistant::address(m_base, path);
    QNetworkRequest request(url);
    // Credentials only for the server they are for, and only to the address's own origin: a token
    // is Home Assistant's, whose answers exist only for it, so its redirects elsewhere are refused.
    RequestPolicy policy;
    if (server == ServerKind::HomeAssistant) {
        if (!m_request.token.isEmpty()) {
            request.setRawHeader("Authorization", QStringLiteral("Bearer ").append(m_request.token).toUtf8());
            policy = RequestPolicy(RequestPolicy::CrossOrigin::Refused);
        }
    } else if (const QString basic = basicCredentials(m_base); !basic.isEmpty()) {
        request.setRawHeader("Authorization", basic.toUtf8());
    }
    auto* fetch = new HTTPFetch(m_network, request, policy,
                                {m_durations.importRequest, m_durations.importRequest, kMaxAnswer}, this);
    fetch->start([fetch, done = std::move(done)](HTTPFetch::Result result) {
        fetch->deleteLater();
        done(std::move(result));
    });
    return fetch;
}

void ServerImport::decide()
{
    if (m_decided || m_ended)
        return;
    // The first server, in order, that answered as itself; decided once every server before it
    // has answered otherwise.
    for (const Probe& probe : std::as_const(m_probes)) {
        if (!probe.result)
            return;
        const auto* answer = std::get_if<HTTPFetch::Answer>(&*probe.result);
        if (answer &&
            ServerAnswers::recognise(probe.server, *answer, credentialsGiven(probe.server, m_request, m_base))
                    .verdict == Verdict::Recognised) {
            m_decided = true;
            const HTTPFetch::Answer kept = *answer;
            return list(probe.server, kept);
        }
    }
    m_decided = true;
    finish(notRecognised());
}

ImportFailure ServerImport::notRecognised() const
{
    // What a server said of itself counts first: a refused token says more than a 404 elsewhere.
    static const QList<Verdict> hints{Verdict::TokenRefused,  Verdict::PasswordRefused, Verdict::NeedsToken,
                                      Verdict::NeedsPassword, Verdict::NeedsAPIKey,     Verdict::LoginPage};
    QList<Verdict> verdicts;
    QList<ServerAnswers::Recognition> answered;
    std::optional<RequestFailure> firstFailure;
    std::optional<RequestFailure> policyFailure;
    for (const Probe& probe : m_probes) {
        if (const auto* answer = std::get_if<HTTPFetch::Answer>(&*probe.result)) {
            const auto recognition = ServerAnswers::recognise(
                probe.server, *answer, credentialsGiven(probe.server, m_request, m_base));
            verdicts.append(recognition.verdict);
            answered.append(recognition);
        } else {
            const auto& failure = std::get<RequestFailure>(*probe.result);
            if (!firstFailure)
                firstFailure = failure;
            const bool noAnswer = failure.kind == RequestFailure::Kind::Network ||
                                  failure.kind == RequestFailure::Kind::Idle ||
                                  failure.kind == RequestFailure::Kind::TimedOut;
            if (!noAnswer && !policyFailure)
                policyFailure = failure;
        }
    }
    for (Verdict hint : hints)
        if (verdicts.contains(hint))
            return *hinted(hint);
    // A request the policy ended (a redirect elsewhere, an untrusted certificate, an answer too
    // large) says more than the other servers' paths that were not found.
    if (policyFailure)
        return unreachable(*policyFailure);
    if (answered.isEmpty() && firstFailure)
        return unreachable(*firstFailure);
    if (m_request.server) {
        const QString path = u'/' + ServerAnswers::recognitionPath(*m_request.server);
        const QString what = answered.isEmpty() ? QStringLiteral("no answer") : answered.first().detail;
        return {Kind::NotAServer, QStringLiteral("The server does not answer as %1 does (%2 to %3).")
                                      .arg(ServerKinds::label(*m_request.server), what, path)};
    }
    return {
        Kind::NotAServer,
        QStringLiteral("The server is none of Home Assistant, go2rtc, Frigate or Moonraker. (Home Assistant "
                       "usually answers on port 8123, go2rtc on 1984, Frigate on 5000, Moonraker at the "
                       "printer's web address.)")};
}

void ServerImport::list(ServerKind server, const HTTPFetch::Answer& answer)
{
    switch (server) {
    case ServerKind::HomeAssistant: return listHomeAssistant();
    case ServerKind::Frigate: return finish(ServerAnswers::frigate(m_base, answer.body));
    case ServerKind::Moonraker: return finish(ServerAnswers::moonraker(m_base, answer.body));
    case ServerKind::Go2rtc: {
        // The RTSP restream passes the source's own codec through; without it, HLS does too.
        m_portCheck = new RTSPPortCheck(this);
        m_portCheck->start(
            m_base.host(), kGo2rtcRTSPPort, m_durations.importPortCheck,
            [this, body = answer.body](bool answered) {
                finish(ServerAnswers::go2rtc(m_base, body,
                                             answered ? std::optional<int>(kGo2rtcRTSPPort) : std::nullopt));
            });
        return;
    }
    }
}

void ServerImport::listHomeAssistant()
{
    fetch(ServerKind::HomeAssistant, QStringLiteral("api/states"), [this](HTTPFetch::Result result) {
        if (const auto* failure = std::get_if<RequestFailure>(&result))
            return finish(unreachable(*failure));
        const auto& answer = std::get<HTTPFetch::Answer>(result);
        if (answer.status == 401 || answer.status == 403)
            return finish(*hinted(m_request.token.isEmpty() ? Verdict::NeedsToken : Verdict::TokenRefused));
        if (answer.status != 200)
            return finish(ImportFailure{Kind::BadAnswer, QStringLiteral("Home Assistant could not list its "
                                                                        "cameras: ") +
                                                             httpMessage(answer.status)});
        auto cameras = ServerAnswers::homeAssistant(m_base.toString(QUrl::FullyEncoded), answer.body);
        if (!cameras)
            return finish(ImportFailure{
                Kind::BadAnswer, QStringLiteral("Home Assistant's list of states could not be read.")});
        finish(std::move(*cameras));
    });
}

void ServerImport::finish(Result result)
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_done)
        m_done(std::move(result)); // may delete this import: nothing after it
}
