/*
 * Turns a camera value into what its users need: request headers, a network request, display
 * texts, JSON and a hash. request() takes its header from headers(), which looks the token up
 * under canonicalText(id), the same text toJson() writes as the id; another text form would lose
 * the stored tokens. fromJson() reads that object back, with uuidFromText() checking the id. What
 * differs between kinds comes from SourceKinds, so the methods here hold no list of kinds.
 */
#include "Sources/CameraSource.h"

#include "Net/RequestPolicy.h"
#include "Sources/CameraDevices.h"
#include "Sources/Keychain.h"

#include <QJsonValue>
#include <QStringDecoder>
#include <QUrl>

#include <cmath>

QString canonicalText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> uuidFromText(QStringView text)
{
    // QUuid::fromString also accepts braces, so the length and each character are checked first.
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        // Characters from 128 up are passed as 0, which is no hex digit: isxdigit is defined only
        // for unsigned char values and EOF.
        if (hyphenPlace ? c != u'-' : !isxdigit(c.unicode() < 128 ? static_cast<int>(c.unicode()) : 0))
            return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // A null id is fromString's sign of failure but also the proper result for the all-zero text,
    // so only that text may give one.
    if (id.isNull() && text != u"00000000-0000-0000-0000-000000000000")
        return std::nullopt;
    return id;
}

namespace {

// Percent-decodes one part of the user information; a part with a malformed escape or
// bytes that are not UTF-8 is used as it stands.
QString percentDecoded(const QString& encoded)
{
    const QByteArray bytes = encoded.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%')
            continue;
        // Two characters must follow the percent sign. In "a%4" it stands at 1, and 1 + 2 reaches
        // the size 3, so the text is returned undecoded.
        if (i + 2 >= bytes.size() || !isxdigit(static_cast<unsigned char>(bytes[i + 1])) ||
            !isxdigit(static_cast<unsigned char>(bytes[i + 2])))
            return encoded;
    }
    // Stateless makes a sequence cut off at the end count as an error: "%C3" alone is half a
    // character and stays "%C3".
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(QByteArray::fromPercentEncoding(bytes));
    return decoder.hasError() ? encoded : decoded;
}

} // namespace

QMap<QString, QString> CameraSource::headers(const Keychain& keychain) const
{
    // The stored token goes first; an empty one counts as none and falls through to the address's
    // credentials.
    const auto token = keychain.get(canonicalText(id));
    if (token && !token->isEmpty())
        return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};

    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid())
        return {};
    // Taken still encoded, so that percentDecoded() alone decides what happens to a malformed
    // escape.
    const QString user = address.userName(QUrl::FullyEncoded);
    const QString password = address.password(QUrl::FullyEncoded);
    if (user.isEmpty() || password.isNull())
        return {};
    // Basic credentials carry the plain text, not its URL form: user "a%40b" with password "c"
    // becomes "a@b:c" before the Base64 step. Each part is decoded by itself, so a bad escape in
    // one leaves the other decoded.
    const QString credentials = percentDecoded(user) + u':' + percentDecoded(password);
    return {{QStringLiteral("Authorization"),
             QStringLiteral("Basic ") + QString::fromLatin1(credentials.toUtf8().toBase64())}};
}

std::optional<QNetworkRequest> CameraSource::request(const Keychain& keychain,
                                                     std::chrono::milliseconds timeout) const
{
    const QUrl address(RequestPolicy::trimmedAddress(url), QUrl::StrictMode);
    // Text such as "host/video" is valid as a relative address, so the scheme needs its own check.
    if (!address.isValid() || address.scheme().isEmpty())
        return std::nullopt;
    QNetworkRequest request(address);
    request.setTransferTimeout(int(timeout.count()));
    // Neither read from nor saved to a cache, since an old picture under the same address would
    // pass for a new one.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    const auto fields = headers(keychain);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        request.setRawHeader(it.key().toLatin1(), it.value().toUtf8());
    return request;
}

std::optional<QString> CameraSource::addressHint() const
{
    const KindFacts& facts = SourceKinds::facts(kind);
    if (!facts.fields.testFlag(KindField::Address))
        return std::nullopt;
    const QString address = url.trimmed();
    // The "://" is required because a host followed by a port would otherwise count as a scheme.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (address.isEmpty() || scheme.match(address).hasMatch())
        return std::nullopt;
    if (facts.pathIsAddress && address.startsWith(u'/'))
        return std::nullopt;
    return facts.addressHint;
}

QString CameraSource::subtitle(const CaptureDeviceSystem& devices) const
{
    switch (SourceKinds::facts(kind).subtitle) {
    case SubtitleRule::DeviceName: {
        if (deviceID.isEmpty())
            return QStringLiteral("Default camera");
        // The identifier is not empty here, so find() cannot fall back to another camera, and a
        // detached device reads as not connected.
        const auto device = CameraDevices::find(devices, deviceID);
        return device ? device->name : QStringLiteral("Not connected");
    }
    case SubtitleRule::Entity:
        if (!entity)
            return QStringLiteral("Home Assistant");
        // Works on a copy, as remove() changes its string in place: "camera.porch" shows as
        // "porch".
        return QString(*entity).remove(QStringLiteral("camera."));
    case SubtitleRule::Host: {
        const QUrl address(url, QUrl::StrictMode);
        if (address.isValid() && !address.host().isEmpty()) {
            // port() is -1 when the address names none, and then the host stands alone.
            if (address.port() < 0)
                return address.host();
            return address.host() + u':' + QString::number(address.port());
        }
        return SourceKinds::label(kind);
    }
    }
    return {};
}

QJsonObject CameraSource::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), canonicalText(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("kind"), SourceKinds::rawValue(kind)},
        {QStringLiteral("url"), url},
        {QStringLiteral("deviceID"), deviceID},
        {QStringLiteral("mirror"), mirror},
        {QStringLiteral("interval"), interval},
        {QStringLiteral("rotation"), usableRotation(rotation) ? rotation : 0},
        {QStringLiteral("flipVertical"), flipVertical},
    };
    // Left out when absent, so that reading back keeps "never set" apart from an empty entity or a
    // false inGrid.
    if (entity)
        object.insert(QStringLiteral("entity"), *entity);
    if (inGrid)
        object.insert(QStringLiteral("inGrid"), *inGrid);
    return object;
}

std::optional<CameraSource> CameraSource::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // A missing key gives an undefined value, which fails the type checks of the required keys
    // below.
    const auto field = [&](const char16_t* key) { return object.value(QStringView(key)); };

    const QJsonValue id = field(u"id"), name = field(u"name"), kind = field(u"kind"), url = field(u"url"),
                     deviceID = field(u"deviceID"), entity = field(u"entity"), inGrid = field(u"inGrid"),
                     mirror = field(u"mirror"), interval = field(u"interval");
    if (!id.isString() || !name.isString() || !kind.isString() || !url.isString() || !deviceID.isString() ||
        !mirror.isBool() || !interval.isDouble())
        return std::nullopt;
    // Optional keys: missing or null read as absent, anything else must have the right type.
    if (!(entity.isUndefined() || entity.isNull() || entity.isString()))
        return std::nullopt;
    if (!(inGrid.isUndefined() || inGrid.isNull() || inGrid.isBool()))
        return std::nullopt;

    const auto uuid = uuidFromText(id.toString());
    const auto sourceKind = SourceKinds::fromRawValue(kind.toString());
    // An unknown kind rejects the whole camera instead of turning it into the default kind.
    if (!uuid || !sourceKind)
        return std::nullopt;

    CameraSource source;
    source.id = *uuid;
    source.name = name.toString();
    source.kind = *sourceKind;
    source.url = url.toString();
    source.deviceID = deviceID.toString();
    if (entity.isString())
        source.entity = entity.toString();
    if (inGrid.isBool())
        source.inGrid = inGrid.toBool();
    source.mirror = mirror.toBool();
    source.interval = interval.toDouble();
    // Added later than the rest, and nothing to lose the camera list for: a value that is
    // missing, of the wrong type or no quarter turn reads as none.
    const QJsonValue rotation = field(u"rotation"), flipVertical = field(u"flipVertical");
    // Anything but a number becomes -1 and matches nothing. The comparison is made before the
    // cast, so 90.5 is dropped, not cut to 90.
    if (const double degrees = rotation.toDouble(-1); degrees == 90 || degrees == 180 || degrees == 270)
        source.rotation = int(degrees);
    source.flipVertical = flipVertical.isBool() && flipVertical.toBool();
    return source;
}

bool CameraSource::sameButTurn(const CameraSource& other) const
{
    // Only the turn is copied over before comparing, so a field added to the struct counts as a
    // difference without a change here.
    CameraSource turned = other;
    turned.rotation = rotation;
    turned.flipVertical = flipVertical;
    return turned == *this;
}

size_t qHash(const CameraSource& source, size_t seed) noexcept
{
    // Equal cameras must hash equally, so only fields that operator== compares belong here.
    // has_value() is hashed too, which tells an absent entity from an empty one.
    return qHashMulti(seed, source.id, source.name, static_cast<int>(source.kind), source.url,
                      source.deviceID, source.entity.value_or(QString()), source.entity.has_value(),
                      source.inGrid.value_or(false), source.inGrid.has_value(), source.mirror,
                      source.interval, source.rotation, source.flipVertical);
}
