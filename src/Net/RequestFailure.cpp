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

namespace {

// The user information of every address in `text` taken out. It runs to the last "@" before the
// host, and a password may hold an "@", a "/" or a blank itself; the port after a host without
// user information ("http://cam:8080/x") is no password.
QString withoutUserInfo(const QString& text)
{
    static const QRegularExpression userInfo(QStringLiteral(
        // The scheme,
        R"(([A-Za-z][A-Za-z0-9+.\-]*://))"
        // then "user:password@", the password up to the first "@" (it may hold blanks and slashes,
        // not another address) and on across further "@" for as long as no host and path lie between,
        R"((?:[^/?#\s:\[\]]+:(?!\d+(?:[/?#\s:]|$))(?:(?!://)[^@\r\n])*?@(?:[^/?#\s@]*@)*)"
        // or user information without blanks or slashes, to the last "@" before the path.
        R"(|[^/?#\s]*@))"));
    QString result = text;
    result.replace(userInfo, QStringLiteral("\\1"));
    return result;
}

// Whether the name=value at `at` lies in an address's query: a "?" comes before it in the same
// run of text without blanks.
bool inQuery(const QString& text, qsizetype at)
{
    for (qsizetype i = at - 1; i >= 0 && !text.at(i).isSpace(); --i)
        if (text.at(i) == u'?')
            return true;
    return false;
}

} // namespace

QString redactAddresses(const QString& text)
{
    const QString stripped = withoutUserInfo(text);
    // Parameters that carry a password, a token or a key, in a query ("?pwd=…&") or the path form
    // some cameras take ("/user=admin_password=…_channel=1"). A name counts only on its own, not
    // at the end of a longer one ("monkey=").
    static const QRegularExpression secretName(
        QStringLiteral(
            R"((?<![A-Za-z0-9])(?:access_token|api_?key|passw(?:or)?d|pass|pwd|auth|key|token|secret)=)"),
        QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype copied = 0;
    qsizetype from = 0;
    for (QRegularExpressionMatch match = secretName.match(stripped, from); match.hasMatch();
         match = secretName.match(stripped, from)) {
        const qsizetype value = match.capturedEnd();
        // A query's value runs to the next parameter; a path's also to the next "_" or segment.
        const QString ends =
            inQuery(stripped, match.capturedStart()) ? QStringLiteral("&#") : QStringLiteral("&#_/?");
        qsizetype end = value;
        while (end < stripped.size() && !stripped.at(end).isSpace() && !ends.contains(stripped.at(end)))
            ++end;
        // The colon with which a program's message follows the address it quotes ("…: Connection refused").
        if (end > value && stripped.at(end - 1) == u':' &&
            (end == stripped.size() || stripped.at(end).isSpace()))
            --end;
        result += QStringView(stripped).mid(copied, value - copied);
        copied = end;
        from = end;
    }
    result += QStringView(stripped).mid(copied);
    return result;
}

QString RequestFailure::networkText(const QString& detail, const QString& fallback)
{
    // Trimmed before the tests below, so that text of white space alone counts as empty and the
    // full stop is judged by the last visible character.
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
    case Kind::HTTPStatus: return httpMessage(status);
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
