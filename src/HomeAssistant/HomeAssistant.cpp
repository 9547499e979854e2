#include "HomeAssistant/HomeAssistant.h"

#include "Net/RequestFailure.h"
#include "Net/RequestPolicy.h"
#include "Stream/Durations.h"

#include <QCollator>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace HomeAssistant {

namespace {

// A states list of a large installation is a few megabytes; anything far beyond that is not
// Home Assistant talking.
constexpr qint64 kMaxBody = 64 * 1024 * 1024;

Failure notJSON() { return {u"Home Assistant's answer is not valid JSON."_qs}; }

std::optional<QJsonDocument> parseJSON(const QByteArray& body)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

// A token that would break the request's header lines is never sent.
bool sendable(const QString& token)
{
    return std::none_of(token.cbegin(), token.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// Sends a GET through the shared session and hands the finished reply to `finish`, unless the
// context went away first. Bodies beyond kMaxBody abort the request with a failure of its own.
void get(const QUrl& url, const QString& token, QObject* context,
         std::function<void(QNetworkReply&, std::optional<Failure>)> finish)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // The token goes only to the server the user named, never to wherever a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(int(Durations::current().homeAssistantIdle.count()));
    request.setRawHeader("Authorization", u"Bearer "_qs.append(token).toUtf8());

    QNetworkReply* reply = session().get(request);
    auto tooLarge = std::make_shared<bool>(false);
    QPointer<QNetworkReply> guard(reply);
    QObject::connect(context, &QObject::destroyed, reply, [guard] {
        if (guard) {
            guard->disconnect();
            guard->abort();
            guard->deleteLater();
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, context, [reply, tooLarge](qint64 received, qint64) {
        if (received > kMaxBody && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, context,
                     [reply, tooLarge, finish = std::move(finish)] {
                         reply->deleteLater();
                         if (*tooLarge) {
                             finish(*reply, Failure{u"Home Assistant's answer is too large."_qs});
                             return;
                         }
                         finish(*reply, std::nullopt);
                     });
}

// Answers a request that is never sent, on a later turn of the event loop like any answer.
template <typename T>
void failLater(QObject* context, std::function<void(Result<T>)> done)
{
    QMetaObject::invokeMethod(
        context, [done = std::move(done)] { done(Failure{u"The token contains characters that cannot be sent."_qs}); },
        Qt::QueuedConnection);
}

// The failure of a reply that carries no HTTP answer at all.
Failure transportFailure(const QNetworkReply& reply)
{
    // Our own cancellations never get here (the context is gone), so a cancelled reply is the
    // idle timeout.
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError)
        return {u"Home Assistant did not answer in time."_qs};
    QString text = reply.errorString();
    if (text.isEmpty())
        text = u"Home Assistant could not be reached."_qs;
    return {redactAddresses(text)};
}

std::optional<int> httpStatus(const QNetworkReply& reply)
{
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

} // namespace

std::optional<QUrl> baseURL(const QString& text)
{
    QString trimmed = RequestPolicy::trimmedAddress(text);
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const QUrl url(trimmed, QUrl::StrictMode);
    if (trimmed.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QUrl address(const QUrl& base, const QString& relativePath)
{
    QUrl url = base;
    QString path = base.path(QUrl::FullyDecoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    path += relativePath;
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

QNetworkAccessManager& session()
{
    static QPointer<QNetworkAccessManager> shared;
    if (!shared) {
        // No disk cache is ever set on it, and its cookies live only in memory.
        shared = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return *shared;
}

Result<QList<Camera>> parseCameras(int httpStatus, const QByteArray& body)
{
    if (httpStatus != 200)
        return Failure{httpMessage(httpStatus)};
    const auto document = parseJSON(body);
    if (!document)
        return notJSON();
    QList<Camera> cameras;
    if (!document->isArray())
        return cameras;
    const QJsonArray states = document->array();
    for (const QJsonValue& value : states) {
        if (!value.isObject())
            return QList<Camera>(); // not a list of state objects at all
    }
    for (const QJsonValue& value : states) {
        const QJsonObject state = value.toObject();
        const QJsonValue id = state.value(u"entity_id"_qs);
        if (!id.isString() || !id.toString().startsWith(u"camera."_qs))
            continue;
        const QJsonValue name = state.value(u"attributes"_qs).toObject().value(u"friendly_name"_qs);
        cameras.append({id.toString(), name.isString() ? name.toString() : id.toString()});
    }
    // Display order as a file manager sorts: locale-aware, numbers by value, case ignored. The
    // C locale has no collation of its own; English order stands in for it.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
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
    EntityState result;
    if (!document->isObject())
        return result;
    const QJsonObject object = document->object();
    if (const QJsonValue state = object.value(u"state"_qs); state.isString())
        result.state = state.toString();
    if (const QJsonValue attributes = object.value(u"attributes"_qs); attributes.isObject()) {
        if (const QJsonValue token = attributes.toObject().value(u"access_token"_qs); token.isString())
            result.accessToken = token.toString();
    }
    return result;
}

void cameras(const QUrl& base, const QString& token, QObject* context,
             std::function<void(Result<QList<Camera>>)> done)
{
    if (!sendable(token))
        return failLater(context, std::move(done));
    get(address(base, u"api/states"_qs), token, context,
        [done = std::move(done)](QNetworkReply& reply, std::optional<Failure> failure) {
            if (failure)
                return done(*failure);
            const auto status = httpStatus(reply);
            if (!status)
                return done(transportFailure(reply));
            done(parseCameras(*status, reply.readAll()));
        });
}

void entity(const QUrl& base, const QString& token, const QString& entity, QObject* context,
            std::function<void(Result<EntityState>)> done)
{
    if (!sendable(token))
        return failLater(context, std::move(done));
    get(address(base, u"api/states/"_qs + entity), token, context,
        [done = std::move(done)](QNetworkReply& reply, std::optional<Failure> failure) {
            if (failure)
                return done(*failure);
            if (!httpStatus(reply))
                return done(transportFailure(reply));
            done(parseEntity(reply.readAll()));
        });
}

} // namespace HomeAssistant
