/*
 * Talks to a Home Assistant server for its callers. REST requests take a base address, extend its
 * path, go out with the bearer token, and come back as either a policy failure turned into a
 * sentence to show or a body for the parsers, which need no network. Stream negotiation and
 * playlist waiting are handed to objects of their own, started here and released once they report.
 * No state is kept between calls: what a request needs travels in its arguments and in the
 * callback it holds.
 */
#include "HomeAssistant/HomeAssistant.h"

#include "HomeAssistant/HLSNegotiation.h"
#include "HomeAssistant/PlaylistWait.h"

#include "Net/HTTPFetch.h"
#include "Net/JSONBody.h"
#include "Net/RequestFailure.h"
#include "Net/RequestPolicy.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <algorithm>

namespace HomeAssistant {

namespace {

// How a failed request reads here: the request policy's words, with Home Assistant named where
// they would speak of a camera.
Failure failureOf(const RequestFailure& failure)
{
    // Both kinds of time limit read the same to the user, and a kind without its own case keeps
    // the policy's wording.
    switch (failure.kind) {
    case RequestFailure::Kind::Idle:
    case RequestFailure::Kind::TimedOut: return {QStringLiteral("Home Assistant did not answer in time.")};
    case RequestFailure::Kind::TooLarge: return {QStringLiteral("Home Assistant's answer is too large.")};
    case RequestFailure::Kind::UntrustedCertificate:
        return {QStringLiteral("Home Assistant's certificate is not trusted.")};
    case RequestFailure::Kind::Network:
        return {RequestFailure::networkText(failure.detail,
                                            QStringLiteral("Home Assistant could not be reached."))};
    default: return {failure.message()};
    }
}

// Sends a GET with the token through the connection's session under the request policy, and hands the
// answer to `finish` on a later turn of the event loop, unless the context went away first
// (that cancels the request silently). The token goes only to the server the user named: a
// redirect to another origin is not followed at all, as the answer exists only for the token.
void get(const Connection& connection, const QUrl& url, const QString& token, QObject* context,
         std::function<void(HTTPFetch::Result)> finish)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QStringLiteral("Bearer ").append(token).toUtf8());
    auto* fetch =
        new HTTPFetch(connection.session, request, RequestPolicy(RequestPolicy::CrossOrigin::Refused),
                      {connection.idle, connection.total}, context);
    fetch->start([fetch, finish = std::move(finish)](HTTPFetch::Result result) {
        // Deferred, because this callback runs on a call from the fetch itself. It is queued
        // before `finish`, whose caller may destroy the context; nothing touches the fetch
        // afterwards.
        fetch->deleteLater();
        finish(std::move(result));
    });
}

} // namespace

Failure notJSON() { return {QStringLiteral("Home Assistant's answer is not valid JSON.")}; }

std::optional<QUrl> baseURL(const QString& text)
{
    QString trimmed = RequestPolicy::trimmedAddress(text);
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const QUrl url(trimmed, QUrl::StrictMode);
    // The host check also catches an address typed without a scheme: "localhost:8123" parses with
    // "localhost" as its scheme and no host.
    if (trimmed.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QUrl address(const QUrl& base, const QString& relativePath)
{
    QUrl url = base;
    // Read decoded and set decoded again below, so that an escape such as "%20" in the base is not
    // escaped a second time. The relative path is therefore plain text too: a "?" in it would
    // become part of the path, not start a query.
    QString path = base.path(QUrl::FullyDecoded);
    // Exactly one slash joins the two: "/ha" and "api/states" give "/ha/api/states", and an empty
    // base path gives "/api/states".
    if (!path.endsWith(u'/'))
        path += u'/';
    path += relativePath;
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

Result<QList<Camera>> parseCameras(int httpStatus, const QByteArray& body)
{
    // Checked before parsing, so that an error page is reported by its status and not as bad JSON.
    if (httpStatus != 200)
        return Failure{httpMessage(httpStatus)};
    const auto document = parseJSON(body);
    if (!document)
        return notJSON();
    QList<Camera> cameras;
    // Valid JSON of another shape counts as a server without cameras, not as a failure.
    if (!document->isArray())
        return cameras;
    const QJsonArray states = document->array();
    // A pass of its own, before anything is collected: one element that is not an object empties
    // the whole result, whereas an object that is no camera is merely skipped below.
    for (const QJsonValue& value : states) {
        if (!value.isObject())
            return QList<Camera>(); // not a list of state objects at all
    }
    for (const QJsonValue& value : states) {
        const QJsonObject state = value.toObject();
        const QJsonValue id = state.value(QStringLiteral("entity_id"));
        if (!id.isString() || !id.toString().startsWith(QStringLiteral("camera.")))
            continue;
        const QJsonValue name =
            state.value(QStringLiteral("attributes")).toObject().value(QStringLiteral("friendly_name"));
        // Without a textual friendly name the id stands in, so the entry can still be shown and
        // sorted.
        cameras.append({id.toString(), name.isString() ? name.toString() : id.toString()});
    }
    // Display order as a file manager sorts: locale-aware, numbers by value, case ignored. The
    // C locale has no collation of its own; English order stands in for it.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    // "Camera 2" comes before "Camera 10".
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so names that compare equal, such as "Door" and "door", keep the server's order.
    std::stable_sort(cameras.begin(), cameras.end(), [&collator](const Camera& a, const Camera& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return cameras;
}

Result<EntityState> parseEntity(const QByteArray& body)
{
    const auto document = parseJSON(body);
    if (!document)
        return notJSON();
    // Both fields start unset and are filled only by strings. An error answer that is a JSON
    // object without them thus yields an empty state, not a Failure; callers must check the
    // fields.
    EntityState result;
    if (!document->isObject())
        return result;
    const QJsonObject object = document->object();
    if (const QJsonValue state = object.value(QStringLiteral("state")); state.isString())
        result.state = state.toString();
    if (const QJsonValue attributes = object.value(QStringLiteral("attributes")); attributes.isObject()) {
        if (const QJsonValue token = attributes.toObject().value(QStringLiteral("access_token"));
            token.isString())
            result.accessToken = token.toString();
    }
    return result;
}

void cameras(const Connection& connection, const QUrl& base, const QString& token, QObject* context,
             std::function<void(Result<QList<Camera>>)> done)
{
    get(connection, address(base, QStringLiteral("api/states")), token, context,
        [done = std::move(done)](HTTPFetch::Result result) {
            if (const auto* requestFailure = std::get_if<RequestFailure>(&result))
                return done(failureOf(*requestFailure));
            const auto& answer = std::get<HTTPFetch::Answer>(result);
            done(parseCameras(answer.status, answer.body));
        });
}

void entity(const Connection& connection, const QUrl& base, const QString& token, const QString& entity,
            QObject* context, std::function<void(Result<EntityState>)> done)
{
    get(connection, address(base, QStringLiteral("api/states/") + entity), token, context,
        [done = std::move(done)](HTTPFetch::Result result) {
            if (const auto* requestFailure = std::get_if<RequestFailure>(&result))
                return done(failureOf(*requestFailure));
            done(parseEntity(std::get<HTTPFetch::Answer>(result).body));
        });
}

void hlsURL(const Connection& connection, const QUrl& base, const QString& token, const QString& entity,
            QObject* context, std::function<void(Result<QUrl>)> done)
{
    auto* negotiation = new HLSNegotiation(connection, base, token, entity, context);
    negotiation->start([negotiation, done = std::move(done)](Result<QUrl> result) {
        // Queued before `done`, which may destroy the context and the negotiation with it.
        negotiation->deleteLater();
        done(std::move(result));
    });
}

void waitForPlaylist(const Connection& connection, const QUrl& url, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds pause, QObject* context, std::function<void(bool)> done)
{
    auto* wait = new PlaylistWait(connection, url, timeout, pause, context);
    wait->start([wait, done = std::move(done)](bool served) {
        wait->deleteLater();
        done(served);
    });
}

} // namespace HomeAssistant
