#pragma once

#include <QString>

#include <chrono>

// The sentence shown for an HTTP status code outside 200-299.
QString httpMessage(int code);

// Texts of network errors and other programs' messages may quote an address with its secrets:
// the user information ("user:password@"), parameters that carry a password, token or key, in
// the query or in the path form some cameras take ("/user=admin_password=…_channel=1"). Every
// text that can hold an address or another program's words goes through this before it reaches
// a status, a log line or the probe's output; the secrets are left out, the rest reads as it was.
QString redactAddresses(const QString& text);

// Why a request ended without the answer it was after, and how that reads. Every request path
// (camera streams, snapshots, Home Assistant) reports its failures in these terms; a path words
// a few kinds its own way where it knows better (a stream's idle time, Home Assistant's name).
struct RequestFailure {
    enum class Kind {
        InvalidAddress,       // not an http or https address with a host
        UnsendableHeader,     // a header value holds a line break or another control character
        TooManyRedirects,     // more redirects than the policy follows
        InsecureRedirect,     // a redirect from https to http
        RedirectElsewhere,    // a redirect to another origin, where this request does not go
        Protocol,             // the answer is not HTTP, or a redirect leads to another scheme
        HTTPStatus,           // a final status outside 200-299 where only success will do; `status` holds it
        Network,              // the connection failed; `detail` is the platform's own sentence
        Idle,                 // nothing arrived for the idle timeout
        TimedOut,             // the answer (or its head) did not come in time, however it trickled
        TooLarge,             // the body is over its cap
        UntrustedCertificate, // the server's certificate failed verification
    };
    Kind kind = Kind::Network;
    int status = 0;
    QString detail;

    bool operator==(const RequestFailure&) const = default;

    // The sentence a camera shows for it.
    QString message() const;
    // The platform's sentence of a Network failure, without addresses' secrets and ending in a
    // full stop (a countdown may follow it); `fallback` when the platform has none worth showing.
    static QString networkText(const QString& detail, const QString& fallback);
    // The sentence of a stream that stayed silent for `idle` (whole seconds, at least one).
    static QString silenceText(std::chrono::milliseconds idle);
};
