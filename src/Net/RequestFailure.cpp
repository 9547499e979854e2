#include "Net/RequestFailure.h"

#include <QRegularExpression>

#include <algorithm>

QString httpMessage(int code)
{
    const QString number = QString::number(code);
    switch (code) {
    case 401:
    case 403:
        return QStringLiteral("Not authorized (HTTP ") + number +
               QStringLiteral("). A token or username/password is needed.");
    case 404: return QStringLiteral("Address not found (HTTP 404).");
    case 502:
    case 503:
    case 504:
        return QStringLiteral("The server is up but cannot reach the camera (HTTP ") + number +
               QStringLiteral("). Its camera service may have stopped.");
    default: return QStringLiteral("The server returned an error (HTTP ") + number + QStringLiteral(").");
    }
}

QString redactAddresses(const QString& text)
{
    // User information runs to the last "@" before the path: a password may hold one itself.
    static const QRegularExpression userInfo(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^/?#\s]*@)"));
    static const QRegularExpression tokenQuery(QStringLiteral(R"(((?:access_)?token=)[^&\s#]*)"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    result.replace(userInfo, QStringLiteral("\\1"));
    result.replace(tokenQuery, QStringLiteral("\\1"));
    return result;
}

QString RequestFailure::networkText(const QString& detail, const QString& fallback)
{
    QString text = redactAddresses(detail).trimmed();
    // Qt's text for a reply that ended without saying why.
    if (text.isEmpty() || text == u"Unknown error")
        return fallback;
    // The socket's sentences ("Connection refused") carry no full stop.
    if (!text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    return text;
}

QString RequestFailure::message() const
{
    switch (kind) {
    case Kind::InvalidAddress: return QStringLiteral("The address is not valid.");
    case Kind::UnsendableHeader: return QStringLiteral("The token contains characters that cannot be sent.");
    case Kind::TooManyRedirects: return QStringLiteral("The address redirects too many times.");
    case Kind::InsecureRedirect:
        return QStringLiteral("The address redirects from https to an unencrypted address.");
    case Kind::RedirectElsewhere: return QStringLiteral("The address redirects to another server.");
    case Kind::Protocol: return QStringLiteral("The camera's answer is not valid HTTP.");
    case Kind::HttpStatus: return httpMessage(status);
    case Kind::Network: return networkText(detail, QStringLiteral("The connection to the camera failed."));
    case Kind::Idle:
    case Kind::TimedOut: return QStringLiteral("The request timed out.");
    case Kind::TooLarge: return QStringLiteral("The answer is too large.");
    case Kind::UntrustedCertificate: return QStringLiteral("The camera's certificate is not trusted.");
    }
    return {};
}

QString RequestFailure::silenceText(std::chrono::milliseconds idle)
{
    const auto seconds = std::max<long long>(1, (idle.count() + 500) / 1000);
    return seconds == 1 ? QStringLiteral("The camera sent nothing for 1 second.")
                        : QStringLiteral("The camera sent nothing for %1 seconds.").arg(seconds);
}
