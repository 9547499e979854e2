#pragma once

#include "Net/RequestFailure.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <variant>

class QNetworkRequest;

// The rules every outgoing request keeps, whichever way it is sent (the MJPEG reader on its own
// socket; snapshots and Home Assistant through the network manager):
// - an address is trimmed of horizontal white space, and only http and https addresses with a
//   host are asked;
// - credentials travel only in the headers made for the request (a token, or the address's user
//   and password made into one by the camera record); the address's user information itself is
//   never sent, nor offered on a challenge;
// - a header value holding a line break or another control character is never sent: it would
//   break the header lines;
// - at most kMaxRedirects redirects, never from https to http, never to another scheme than those;
// - a token or password goes only to the origin (scheme, host and port) it was given for: on a
//   redirect to another origin the Authorization and Cookie headers stay behind, or the redirect
//   is not followed at all where the answer exists only for the credentials;
// - a body wanted whole is at most kMaxWholeBody long;
// - failures read as RequestFailure words them.
class RequestPolicy {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // One request on the way to an answer: where it goes and what it sends.
    struct Step {
        QUrl url; // never with user information
        Headers headers;
        bool operator==(const Step&) const = default;
    };
    template <typename T>
    using Result = std::variant<T, RequestFailure>;

    enum class CrossOrigin {
        WithoutCredentials, // the answer may well be public there (a camera's stream or picture)
        Refused,            // the answer exists only for the credentials (Home Assistant's API)
    };

    static constexpr int kMaxRedirects = 5;
    static constexpr qint64 kMaxWholeBody = 64 * 1024 * 1024;

    explicit RequestPolicy(CrossOrigin crossOrigin = CrossOrigin::WithoutCredentials);

    // The first step of `request`: its address and raw headers, checked.
    Result<Step> first(const QNetworkRequest& request) const;
    // Where a redirect answer's Location leads from `from`, or why it is not followed; `followed`
    // counts the redirects this request followed before.
    Result<Step> redirect(const Step& from, const QByteArray& location, int followed) const;

    static bool isRedirect(int status);
    // The port an http(s) address without one is asked on.
    static int defaultPort(const QUrl& url);
    static bool sameOrigin(const QUrl& a, const QUrl& b);
    static bool sendable(QByteArrayView value);
    // Unicode space separators and the tab removed from both ends; line breaks stay (and make the
    // address invalid).
    static QString trimmedAddress(const QString& text);

private:
    CrossOrigin m_crossOrigin;
};
