/*
 * Turns a request into a checked step (address plus headers), and a redirect answer into the next
 * step or the failure that ends the request. A caller begins with first(), then hands its current
 * step back to redirect() with its own count of redirects, since the object holds only its
 * cross-origin choice. Headers are checked in first() alone; later steps copy them, at most with
 * some left out.
 */
#include "Net/RequestPolicy.h"

#include <QNetworkRequest>

#include <algorithm>

namespace {

bool isHTTP(const QUrl& url) { return url.scheme() == u"http" || url.scheme() == u"https"; }

bool isCredential(const QByteArray& name)
{
    return name.compare("Authorization", Qt::CaseInsensitive) == 0 ||
           name.compare("Cookie", Qt::CaseInsensitive) == 0;
}

bool isTrimmedSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

} // namespace

RequestPolicy::RequestPolicy(CrossOrigin crossOrigin)
    : m_crossOrigin(crossOrigin)
{
}

RequestPolicy::Result<RequestPolicy::Step> RequestPolicy::first(const QNetworkRequest& request) const
{
    Step step;
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        if (!sendable(name) || !sendable(value))
            return RequestFailure{RequestFailure::Kind::UnsendableHeader};
        step.headers.append({name, value});
    }
    const QUrl url = request.url();
    // Also "localhost:8080/video", which parses with "localhost" as its scheme.
    if (!url.isValid() || !isHTTP(url) || url.host().isEmpty())
        return RequestFailure{RequestFailure::Kind::InvalidAddress};
    step.url = url.adjusted(QUrl::RemoveUserInfo);
    return step;
}

RequestPolicy::Result<RequestPolicy::Step>
RequestPolicy::redirect(const Step& from, const QByteArray& location, int followed) const
{
    const QUrl next = from.url.resolved(QUrl::fromEncoded(location)).adjusted(QUrl::RemoveUserInfo);
    if (!next.isValid() || !isHTTP(next) || next.host().isEmpty())
        return RequestFailure{RequestFailure::Kind::Protocol};
    if (from.url.scheme() == u"https" && next.scheme() == u"http")
        return RequestFailure{RequestFailure::Kind::InsecureRedirect};
    // `followed` leaves out the redirect at hand, so 0 to 4 pass and the sixth redirect, with 5
    // behind it, fails.
    if (followed >= kMaxRedirects)
        return RequestFailure{RequestFailure::Kind::TooManyRedirects};
    // Copying from the last step, not the first request, means credentials dropped on one hop stay
    // dropped even if a later redirect returns to the first server.
    Step step{next, from.headers};
    if (!sameOrigin(from.url, next)) {
        if (m_crossOrigin == CrossOrigin::Refused)
            return RequestFailure{RequestFailure::Kind::RedirectElsewhere};
        // A token or password is for the server it was given for, not wherever that one points.
        step.headers.removeIf(
            [](const QPair<QByteArray, QByteArray>& header) { return isCredential(header.first); });
    }
    return step;
}

int RequestPolicy::defaultPort(const QUrl& url) { return url.scheme() == u"https" ? 443 : 80; }

bool RequestPolicy::isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool RequestPolicy::sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool RequestPolicy::sendable(QByteArrayView value)
{
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
    // as control characters, and UTF-8 values with them.
    return std::none_of(value.begin(), value.end(),
                        [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; });
}

QString RequestPolicy::trimmedAddress(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text[begin]))
        ++begin;
    while (end > begin && isTrimmedSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}
