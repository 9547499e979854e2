/*
 * Reads what the four kinds of server answer, without sending anything itself. recognitionPath()
 * says what to ask, recognise() judges whether the answer comes from that kind of server and
 * whether credentials are lacking, and one function per server then turns the body into
 * ServerCameras. Each listed camera gets its name through cleanName() and its address through
 * addChecked(), which either adds it or records why it was left out. The server's text is treated
 * as untrusted input throughout: names and addresses are bounded, and odd JSON types fall back to
 * defaults.
 */
#include "Import/ServerAnswers.h"

#include "HomeAssistant/HomeAssistant.h"
#include "Net/JSONBody.h"
#include "Net/RequestPolicy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace ServerAnswers {

namespace {

using Verdict = Recognition::Verdict;

// Longer than any camera's address; a longer one is not kept.
constexpr qsizetype kMaxAddressLength = 8 * 1024;
constexpr int kRTSPPort = 8554;

// Header names compare without regard to case, as HTTP has it. The first match wins; a missing
// header gives an empty value, which the callers' contains() simply does not match.
QByteArray header(const HTTPFetch::Answer& answer, const QByteArray& name)
{
    for (const auto& [key, value] : answer.headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// The body is looked at as well, for a page sent with a missing or wrong type; JSON cannot begin
// with '<'.
bool isHTML(const HTTPFetch::Answer& answer)
{
    return header(answer, "Content-Type").toLower().contains("text/html") ||
           answer.body.trimmed().startsWith('<');
}

// What answered, when it is not the server asked for.
QString described(const HTTPFetch::Answer& answer)
{
    // The status goes first: a 404 with an HTML page is described as "HTTP 404", not as something
    // that is not JSON.
    if (answer.status != 200)
        return QStringLiteral("HTTP %1").arg(answer.status);
    const auto document = parseJSON(answer.body);
    if (!document)
        return QStringLiteral("an answer that is not JSON");
    return QStringLiteral("JSON of another shape");
}

Recognition other(const HTTPFetch::Answer& answer) { return {Verdict::Other, described(answer)}; }

Recognition homeAssistantAnswer(const HTTPFetch::Answer& answer, bool tokenGiven)
{
    // A bare 401 proves little, as any server may send one, so the body must also look like Home
    // Assistant's. The same refusal then means a wrong token or a missing one, depending on
    // whether one was sent.
    if (answer.status == 401 || answer.status == 403) {
        // Its REST API refuses in plain text ("401: Unauthorized"); some versions in JSON.
        const auto object = parseJSONObject(answer.body);
        if (answer.body.startsWith("401: Unauthorized") || answer.body.startsWith("403: Forbidden") ||
            (object && object->value(QStringLiteral("message")).isString()))
            return {tokenGiven ? Verdict::TokenRefused : Verdict::NeedsToken, {}};
        return other(answer);
    }
    const auto object = parseJSONObject(answer.body);
    // A missing "message", or one that is no string, reads as empty and so does not match.
    if (answer.status == 200 && object &&
        object->value(QStringLiteral("message")).toString().startsWith(QStringLiteral("API running")))
        return {Verdict::Recognised, {}};
    return other(answer);
}

Recognition go2rtcAnswer(const HTTPFetch::Answer& answer, bool passwordGiven)
{
    // The realm is what tells go2rtc's refusal from another server's; a 401 with a different realm
    // ends as Other, "HTTP 401". The header is lowercased first so that its case does not matter.
    if (answer.status == 401 && header(answer, "WWW-Authenticate").toLower().contains("realm=\"go2rtc\""))
        return {passwordGiven ? Verdict::PasswordRefused : Verdict::NeedsPassword, {}};
    const auto object = parseJSONObject(answer.body);
    if (answer.status != 200 || !object)
        return other(answer);
    // Streams are keyed by name with an object or null each, so one value of another type shows a
    // different server: {"message": "API running."} fails here. An empty object passes, as a
    // go2rtc with no streams yet.
    for (auto it = object->constBegin(); it != object->constEnd(); ++it)
        if (!it.value().isObject() && !it.value().isNull())
            return other(answer);
    return {Verdict::Recognised, {}};
}

Recognition frigateAnswer(const HTTPFetch::Answer& answer)
{
    const auto object = parseJSONObject(answer.body);
    if (answer.status == 200 && object && object->value(QStringLiteral("cameras")).isObject())
        return {Verdict::Recognised, {}};
    // The authenticated port sends its login form (or redirects to it) instead of the API.
    const QByteArray lower = answer.body.left(64 * 1024).toLower();
    // The words alone would not do, as JSON may hold them too; the answer must be HTML. The
    // address that answered is checked as well, which catches a redirect to a login path whose
    // page has neither word near its start.
    if (isHTML(answer) && (lower.contains("login") || lower.contains("frigate") ||
                           answer.step.url.path().contains(QStringLiteral("login"), Qt::CaseInsensitive)))
        return {Verdict::LoginPage, {}};
    return other(answer);
}

Recognition moonrakerAnswer(const HTTPFetch::Answer& answer)
{
    const auto object = parseJSONObject(answer.body);
    // Moonraker wraps its errors in an "error" object, which tells its refusal from any other 401
    // or 403.
    if ((answer.status == 401 || answer.status == 403) && object &&
        object->value(QStringLiteral("error")).isObject())
        return {Verdict::NeedsAPIKey, {}};
    // toObject() gives an empty object for a missing or wrongly typed "result", so each step of
    // the chain can fail without a check of its own.
    if (answer.status == 200 && object &&
        object->value(QStringLiteral("result")).toObject().value(QStringLiteral("webcams")).isArray())
        return {Verdict::Recognised, {}};
    return other(answer);
}

// These characters are invisible but change the order in which the text around them is drawn, so a
// name holding one could garble the line it is shown in.
bool isDirectionMark(char16_t c)
{
    return c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// `base` with one more path segment, which may hold any character.
QUrl child(const QUrl& base, const QString& segment)
{
    QUrl url = base;
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QString::fromLatin1(QUrl::toPercentEncoding(segment)), QUrl::TolerantMode);
    return url;
}

// The schemes a kind reads, as a choice: "http or https".
QString schemeChoice(SourceKind kind)
{
    QStringList schemes = SourceKinds::facts(kind).schemes;
    // With none or one there is no "or" to write. Three schemes a, b and c read "a, b or c".
    if (schemes.size() < 2)
        return schemes.join(QString());
    const QString last = schemes.takeLast();
    return schemes.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// Adds the camera when its address is one its kind reads; otherwise says why it is left out.
void addChecked(ServerCameras& found, FoundCamera camera)
{
    const QUrl url(camera.url, QUrl::StrictMode);
    // The length goes first, so an overlong address is named as such even if it is invalid too.
    // Strict parsing refuses what the tolerant mode would quietly repair.
    if (camera.url.size() > kMaxAddressLength)
        return found.skip(camera.name, QStringLiteral("its address is too long"));
    if (!url.isValid() || url.host().isEmpty())
        return found.skip(camera.name, QStringLiteral("its address is not valid"));
    // Rejects an address that is valid but of no use to the kind, such as an ftp one for an MJPEG
    // camera.
    if (!SourceKinds::facts(camera.kind).schemes.contains(url.scheme()))
        return found.skip(camera.name, QStringLiteral("its address is not an ") + schemeChoice(camera.kind) +
                                           QStringLiteral(" address"));
    found.add(std::move(camera));
}

// A webcam's address as Moonraker gives it, read against the printer's address: a relative one
// lies on the printer (with the printer's credentials, if any); an absolute one is kept as given,
// and gets the printer's credentials only when it is on the printer too.
std::optional<QString> resolved(const QUrl& printer, const QString& text)
{
    const QString trimmed = RequestPolicy::trimmedAddress(text);
    // No address at all gives nullopt, which moonraker() words differently from an address that is
    // wrong.
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl reference(trimmed, QUrl::StrictMode);
    if (!reference.isValid())
        return trimmed; // said to be invalid where it is checked
    QUrl base = printer;
    if (!base.path().endsWith(u'/'))
        base.setPath(base.path() + u'/');
    QUrl url;
    // A reference such as "//other/cam" has no scheme and so is relative, yet names a host; it
    // belongs in the other branch, where the origin is compared.
    if (reference.isRelative() && reference.authority().isEmpty()) {
        url = base.resolved(reference);
    } else {
        url = reference.isRelative() ? base.resolved(reference) : reference;
        // Credentials written in the reference itself are kept. Otherwise they are cleared first
        // and the printer's are put in only for the same origin, so the printer's password is not
        // sent to another host.
        if (reference.userInfo().isEmpty()) {
            url.setUserInfo(QString());
            if (RequestPolicy::sameOrigin(url, printer))
                url.setUserInfo(printer.userInfo());
        }
    }
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

// The paths carry no leading slash, so they are relative to the server's base address, which may
// itself have a path.
QString recognitionPath(ServerKind server)
{
    switch (server) {
    case ServerKind::HomeAssistant: return QStringLiteral("api/");
    case ServerKind::Go2rtc: return QStringLiteral("api/streams");
    case ServerKind::Frigate: return QStringLiteral("api/config");
    case ServerKind::Moonraker: return QStringLiteral("server/webcams/list");
    }
    return {};
}

// Whether credentials were given matters for Home Assistant and go2rtc only, where it separates
// "needed" from "refused".
Recognition recognise(ServerKind server, const HTTPFetch::Answer& answer, bool credentialsGiven)
{
    switch (server) {
    case ServerKind::HomeAssistant: return homeAssistantAnswer(answer, credentialsGiven);
    case ServerKind::Go2rtc: return go2rtcAnswer(answer, credentialsGiven);
    case ServerKind::Frigate: return frigateAnswer(answer);
    case ServerKind::Moonraker: return moonrakerAnswer(answer);
    }
    return {};
}

QString cleanName(const QString& name, const QString& fallback)
{
    QString text;
    text.reserve(std::min(name.size(), kMaxNameLength * 2));
    // Bounds the work on a huge name. Four times the limit is collected because simplified() may
    // shrink the text: a name that starts with a long run of spaces still keeps some of its
    // letters.
    for (qsizetype i = 0; i < name.size() && text.size() < kMaxNameLength * 4; ++i) {
        const QChar c = name[i];
        if (isDirectionMark(c.unicode()))
            continue;
        // Line breaks, tabs and other controls become spaces, so a name always fits on one line;
        // simplified() then merges them: "Front\n\tdoor" becomes "Front door".
        const bool breaking = c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                              c.category() == QChar::Separator_Paragraph;
        text += breaking ? QChar(u' ') : c;
    }
    text = text.simplified();
    if (text.size() > kMaxNameLength) {
        qsizetype end = kMaxNameLength;
        // If the last unit kept is the first half of a surrogate pair, it goes too, so the name
        // may be one unit shorter than the limit.
        if (text[end - 1].isHighSurrogate())
            --end;
        text = text.left(end).trimmed();
    }
    // The fallback is cleaned like any name, passed as its own fallback so that the recursion
    // stops after one step: "" with "Webcam" gives "Webcam", while a fallback that cleans to
    // nothing gives an empty name.
    if (text.isEmpty())
        return fallback == name ? QString() : cleanName(fallback, fallback);
    return text;
}

std::optional<ServerCameras> homeAssistant(const QString& base, const QByteArray& states)
{
    const auto document = parseJSON(states);
    // Nullopt stands for a body that is no list of states, which differs from a valid list without
    // cameras.
    if (!document || !document->isArray())
        return std::nullopt;
    // Only the body is handed in here, so the status is given as 200 for the parser to go on to
    // the states.
    const auto cameras = HomeAssistant::parseCameras(200, states);
    if (const auto* list = std::get_if<QList<HomeAssistant::Camera>>(&cameras)) {
        ServerCameras found{.server = ServerKind::HomeAssistant};
        for (const HomeAssistant::Camera& camera : *list) {
            // Falls back twice: to the entity id when the name cleans to nothing, and to "Camera"
            // when the id does too.
            const QString name = cleanName(camera.name, cleanName(camera.id, QStringLiteral("Camera")));
            // Entity ids are "camera." and a slug; the id goes into request paths on the server.
            static const QRegularExpression entityID(QStringLiteral("^camera\\.[a-z0-9_]{1,255}$"));
            if (!entityID.match(camera.id).hasMatch()) {
                found.skip(name, QStringLiteral("its entity id is not valid"));
                continue;
            }
            // Every camera has the same address, the server's base; the entity makes the
            // difference, and ImportPlan compares both.
            addChecked(found, FoundCamera{.name = name,
                                          .kind = SourceKind::HomeAssistant,
                                          .url = base,
                                          .entity = camera.id});
        }
        return found;
    }
    return std::nullopt;
}

ServerCameras go2rtc(const QUrl& base, const QByteArray& streams, std::optional<int> rtspPort)
{
    ServerCameras found{.server = ServerKind::Go2rtc};
    // A body that cannot be read gives no cameras and no error. QJsonObject keeps its keys sorted,
    // so the cameras come in the order of their names, and a list over the limit loses the last of
    // them.
    const QJsonObject object = parseJSONObject(streams).value_or(QJsonObject());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // Only the stream's name is read: its producers hold the cameras' own addresses and
        // passwords, which stay on the server.
        const QString stream = it.key();
        const QString name = cleanName(stream, QStringLiteral("go2rtc stream"));
        // Tests the raw key, since cleanName() has already put the fallback in place of an empty
        // one.
        if (stream.trimmed().isEmpty()) {
            found.skip(QStringLiteral("(no name)"), QStringLiteral("a stream without a name"));
            continue;
        }
        FoundCamera camera{.name = name};
        // The raw name is encoded, not the cleaned one, as the server knows the stream by its
        // exact key.
        const QByteArray encoded = QUrl::toPercentEncoding(stream);
        if (rtspPort) {
            QUrl url;
            url.setScheme(QStringLiteral("rtsp"));
            url.setUserInfo(base.userInfo(QUrl::FullyEncoded), QUrl::TolerantMode);
            url.setHost(base.host());
            url.setPort(*rtspPort);
            url.setPath(u'/' + QString::fromLatin1(encoded), QUrl::TolerantMode);
            camera.kind = SourceKind::FFmpeg;
            camera.url = url.toString(QUrl::FullyEncoded);
        } else {
            QUrl url = child(base, QStringLiteral("api"));
            url = child(url, QStringLiteral("stream.m3u8"));
            // Encoding matters in the query too: an '&' in the name becomes "%26" and does not
            // start another parameter.
            url.setQuery(QStringLiteral("src=") + QString::fromLatin1(encoded), QUrl::TolerantMode);
            camera.kind = SourceKind::Player;
            camera.url = url.toString(QUrl::FullyEncoded);
        }
        addChecked(found, std::move(camera));
    }
    return found;
}

ServerCameras frigate(const QUrl& base, const QByteArray& config)
{
    ServerCameras found{.server = ServerKind::Frigate};
    // Each missing or wrongly typed level turns into an empty object, so an odd configuration
    // gives an empty list.
    const QJsonObject cameras =
        parseJSONObject(config).value_or(QJsonObject()).value(QStringLiteral("cameras")).toObject();
    for (auto it = cameras.constBegin(); it != cameras.constEnd(); ++it) {
        const QString key = it.key();
        const QString name = cleanName(key, QStringLiteral("Frigate camera"));
        if (key.trimmed().isEmpty()) {
            found.skip(QStringLiteral("(no name)"), QStringLiteral("a camera without a name"));
            continue;
        }
        // Only an explicit false leaves the camera out; a missing "enabled", or one that is no
        // boolean, counts as on.
        if (it.value().toObject().value(QStringLiteral("enabled")).toBool(true) == false) {
            found.skip(name, QStringLiteral("it is turned off in Frigate"));
            continue;
        }
        addChecked(
            found,
            FoundCamera{.name = name,
                        .kind = SourceKind::MJPEG,
                        .url = child(child(base, QStringLiteral("api")), key).toString(QUrl::FullyEncoded)});
    }
    return found;
}

ServerCameras moonraker(const QUrl& base, const QByteArray& webcams)
{
    ServerCameras found{.server = ServerKind::Moonraker};
    const QJsonArray list = parseJSONObject(webcams)
                                .value_or(QJsonObject())
                                .value(QStringLiteral("result"))
                                .toObject()
                                .value(QStringLiteral("webcams"))
                                .toArray();
    for (const QJsonValue& value : list) {
        // An entry that is no object has neither name nor address to report, so it is passed over
        // without a line and does not count as skipped.
        if (!value.isObject())
            continue;
        const QJsonObject webcam = value.toObject();
        const QString name =
            cleanName(webcam.value(QStringLiteral("name")).toString(), QStringLiteral("Webcam"));
        if (!webcam.value(QStringLiteral("enabled")).toBool(true)) {
            found.skip(name, QStringLiteral("it is turned off on the printer"));
            continue;
        }
        const QString service = webcam.value(QStringLiteral("service")).toString();
        // Both addresses are worked out before the service decides which is used; either is
        // nullopt when missing or blank.
        const auto stream = resolved(base, webcam.value(QStringLiteral("stream_url")).toString());
        const auto snapshot = resolved(base, webcam.value(QStringLiteral("snapshot_url")).toString());
        const int rotation = webcam.value(QStringLiteral("rotation")).toInt();
        FoundCamera camera{
            .name = name,
            .mirror = webcam.value(QStringLiteral("flip_horizontal")).toBool(),
            .rotation = (rotation == 90 || rotation == 180 || rotation == 270) ? rotation : 0,
            .flipVertical = webcam.value(QStringLiteral("flip_vertical")).toBool(),
        };
        std::optional<QString> address;
        if (service == u"mjpegstreamer" || service == u"mjpegstreamer-adaptive" || service == u"uv4l-mjpeg") {
            camera.kind = SourceKind::MJPEG;
            address = stream;
        } else if (service == u"hlsstream") {
            camera.kind = SourceKind::Player;
            address = stream;
        } else if (service == u"ipstream") {
            // This service does not say what it streams, so the scheme decides: rtsp and rtsps go
            // to FFmpeg, all else to the player. A missing stream gets the player as well, but is
            // skipped below.
            const QString scheme = stream ? QUrl(*stream).scheme() : QString();
            camera.kind = scheme == u"rtsp" || scheme == u"rtsps" ? SourceKind::FFmpeg : SourceKind::Player;
            address = stream;
        } else {
            // WebRTC and streamers Vistrel does not know: the webcam's pictures one by one.
            camera.kind = SourceKind::Snapshot;
            address = snapshot;
            // Handled here and not by the check below, so that the reason can name the service.
            // The service is the server's text too, so it is cleaned before being shown.
            if (!address) {
                found.skip(name, QStringLiteral("Vistrel cannot show its stream (") +
                                     cleanName(service, QStringLiteral("unknown")) +
                                     QStringLiteral(") and it has no snapshot address"));
                continue;
            }
        }
        // Reached without an address only by the kinds that use the stream; a snapshot camera
        // without one has been skipped above.
        if (!address) {
            found.skip(name, QStringLiteral("it has no stream address"));
            continue;
        }
        camera.url = *address;
        // An address that resolved() passed on unread is refused here, with the reason that it is
        // not valid.
        addChecked(found, std::move(camera));
    }
    return found;
}

} // namespace ServerAnswers
