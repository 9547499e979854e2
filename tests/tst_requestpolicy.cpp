#include "Net/RequestFailure.h"
#include "Net/RequestPolicy.h"

#include <QNetworkRequest>
#include <QtTest>

using Kind = RequestFailure::Kind;

namespace {

const QByteArray kToken = "Bearer tok";

RequestPolicy::Step step(const QString& url)
{
    return {QUrl(url), {{"Authorization", kToken}, {"Cookie", "a=b"}, {"User-Agent", "x"}}};
}

// "kept", "dropped", or the failure's message.
QString outcome(const RequestPolicy::Result<RequestPolicy::Step>& result, QUrl* url = nullptr)
{
    if (const auto* failure = std::get_if<RequestFailure>(&result))
        return failure->message();
    const RequestPolicy::Step& next = std::get<RequestPolicy::Step>(result);
    if (url)
        *url = next.url;
    bool authorization = false;
    bool cookie = false;
    for (const auto& [name, value] : next.headers) {
        authorization = authorization || name == "Authorization";
        cookie = cookie || name == "Cookie";
    }
    if (authorization != cookie || next.headers.isEmpty() || next.headers.last().first != "User-Agent")
        return u"headers mixed up"_qs;
    return authorization ? u"kept"_qs : u"dropped"_qs;
}

} // namespace

// The rules every outgoing request keeps, one table per rule.
class TestRequestPolicy : public QObject {
    Q_OBJECT

private slots:
    // The first request: only http and https with a host, never the address's user information,
    // never a header value with a control character.
    void first_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QString>("sent"); // the address sent, or the failure's message
        const QString invalid = u"The address is not valid."_qs;
        const QString unsendable = u"The token contains characters that cannot be sent."_qs;
        QTest::newRow("http") << u"http://cam.local/x?a=1"_qs << kToken << u"http://cam.local/x?a=1"_qs;
        QTest::newRow("https, port") << u"https://cam.local:8443/x"_qs << kToken
                                     << u"https://cam.local:8443/x"_qs;
        QTest::newRow("user information left out")
            << u"http://user:pw@cam.local/x"_qs << QByteArray("Basic dXNlcjpwdw==")
            << u"http://cam.local/x"_qs;
        QTest::newRow("user name left out")
            << u"http://user@cam.local/x"_qs << QByteArray() << u"http://cam.local/x"_qs;
        QTest::newRow("token beyond ASCII")
            << u"http://cam.local/"_qs << QByteArray("Bearer \xc3\xa9") << u"http://cam.local/"_qs;
        QTest::newRow("another scheme") << u"ftp://cam.local/x.jpg"_qs << QByteArray() << invalid;
        QTest::newRow("host read as a scheme") << u"localhost:8080/video"_qs << QByteArray() << invalid;
        QTest::newRow("no host") << u"http:///x"_qs << QByteArray() << invalid;
        QTest::newRow("line break in a header")
            << u"http://cam.local/"_qs << QByteArray("Bearer a\r\nX-Injected: 1") << unsendable;
        QTest::newRow("tab in a header")
            << u"http://cam.local/"_qs << QByteArray("Bearer a\tb") << unsendable;
        QTest::newRow("DEL in a header")
            << u"http://cam.local/"_qs << QByteArray("Bearer a\x7f") << unsendable;
        QTest::newRow("NUL in a header")
            << u"http://cam.local/"_qs << QByteArray("Bearer a\0b", 10) << unsendable;
    }

    void first()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, authorization);
        QFETCH(QString, sent);
        QNetworkRequest request{QUrl(url)};
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        const auto result = RequestPolicy().first(request);
        if (const auto* failure = std::get_if<RequestFailure>(&result)) {
            QCOMPARE(failure->message(), sent);
            return;
        }
        const RequestPolicy::Step& first = std::get<RequestPolicy::Step>(result);
        QCOMPARE(first.url.toString(), sent);
        const RequestPolicy::Headers expected{{"Authorization", authorization}};
        QCOMPARE(first.headers, authorization.isEmpty() ? RequestPolicy::Headers() : expected);
    }

    // Redirects: at most five, never from https to http nor to another scheme, and credentials
    // (Authorization, Cookie) only to the origin they were given for.
    void redirect_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("followed");
        QTest::addColumn<bool>("refuseOtherOrigins");
        QTest::addColumn<QString>("to");      // empty: not followed
        QTest::addColumn<QString>("outcome"); // kept, dropped or the failure's message
        const QString from = u"http://cam.local/a/b"_qs;
        QTest::newRow("relative") << from << QByteArray("c?x=1") << 0 << false
                                  << u"http://cam.local/a/c?x=1"_qs << u"kept"_qs;
        QTest::newRow("absolute path")
            << from << QByteArray("/z") << 0 << false << u"http://cam.local/z"_qs << u"kept"_qs;
        QTest::newRow("same origin spelled out") << from << QByteArray("HTTP://CAM.local:80/z") << 0 << false
                                                 << u"http://cam.local:80/z"_qs << u"kept"_qs;
        QTest::newRow("another port") << from << QByteArray("http://cam.local:81/z") << 0 << false
                                      << u"http://cam.local:81/z"_qs << u"dropped"_qs;
        QTest::newRow("another host") << from << QByteArray("http://cdn.example/z") << 0 << false
                                      << u"http://cdn.example/z"_qs << u"dropped"_qs;
        QTest::newRow("http to https") << from << QByteArray("https://cam.local/z") << 0 << false
                                       << u"https://cam.local/z"_qs << u"dropped"_qs;
        QTest::newRow("https to https, default ports")
            << u"https://cam.local/a"_qs << QByteArray("https://cam.local:443/z") << 0 << false
            << u"https://cam.local:443/z"_qs << u"kept"_qs;
        QTest::newRow("user information in the target")
            << from << QByteArray("http://evil:pw@cam.local/z") << 0 << false << u"http://cam.local/z"_qs
            << u"kept"_qs;
        QTest::newRow("fifth") << from << QByteArray("/z") << 4 << false << u"http://cam.local/z"_qs
                               << u"kept"_qs;
        QTest::newRow("sixth") << from << QByteArray("/z") << 5 << false << QString()
                               << u"The address redirects too many times."_qs;
        QTest::newRow("https to http")
            << u"https://cam.local/a"_qs << QByteArray("http://cam.local/a") << 0 << false << QString()
            << u"The address redirects from https to an unencrypted address."_qs;
        QTest::newRow("another scheme") << from << QByteArray("ftp://cam.local/a") << 0 << false << QString()
                                        << u"The camera's answer is not valid HTTP."_qs;
        QTest::newRow("no host") << from << QByteArray("http:///a") << 0 << false << QString()
                                 << u"The camera's answer is not valid HTTP."_qs;
        QTest::newRow("not an address") << from << QByteArray("http://[::1") << 0 << false << QString()
                                        << u"The camera's answer is not valid HTTP."_qs;
        QTest::newRow("another origin, refused")
            << from << QByteArray("http://cdn.example/z") << 0 << true << QString()
            << u"The address redirects to another server."_qs;
        QTest::newRow("same origin, where others are refused")
            << from << QByteArray("/z") << 0 << true << u"http://cam.local/z"_qs << u"kept"_qs;
    }

    void redirect()
    {
        QFETCH(QString, from);
        QFETCH(QByteArray, location);
        QFETCH(int, followed);
        QFETCH(bool, refuseOtherOrigins);
        QFETCH(QString, to);
        QFETCH(QString, outcome);
        const RequestPolicy policy(refuseOtherOrigins ? RequestPolicy::CrossOrigin::Refused
                                                      : RequestPolicy::CrossOrigin::WithoutCredentials);
        QUrl next;
        QCOMPARE(::outcome(policy.redirect(step(from), location, followed), &next), outcome);
        QCOMPARE(next.toString(), to);
    }

    // Credentials dropped on the way to another origin do not come back when a later redirect
    // returns to the first one.
    void credentialsStayBehind()
    {
        const RequestPolicy policy;
        const auto away = policy.redirect(step(u"http://cam.local/a"_qs), "http://other.local/b", 0);
        QCOMPARE(outcome(away), u"dropped"_qs);
        const auto back = policy.redirect(std::get<RequestPolicy::Step>(away), "http://cam.local/c", 1);
        QVERIFY(std::holds_alternative<RequestPolicy::Step>(back));
        QCOMPARE(std::get<RequestPolicy::Step>(back).headers, (RequestPolicy::Headers{{"User-Agent", "x"}}));
    }

    void trimmedAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("spaces and tabs") << u" \t http://cam.local/x \t"_qs << u"http://cam.local/x"_qs;
        QTest::newRow("wide and no-break spaces")
            << u"\u2003\u00a0http://cam.local/x\u3000"_qs << u"http://cam.local/x"_qs;
        QTest::newRow("inner spaces stay") << u" a b "_qs << u"a b"_qs;
        QTest::newRow("line breaks stay") << u"http://cam.local/x\n"_qs << u"http://cam.local/x\n"_qs;
        QTest::newRow("blank") << u" \t "_qs << QString();
    }

    void trimmedAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, trimmed);
        QCOMPARE(RequestPolicy::trimmedAddress(text), trimmed);
    }

    // How failures read.
    void messages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("message");
        const auto row = [](const char* name, Kind kind, int status, const QString& detail,
                            const QString& message) {
            QTest::newRow(name) << int(kind) << status << detail << message;
        };
        row("401", Kind::HTTPStatus, 401, {},
            u"Not authorized (HTTP 401). A token or username/password is needed."_qs);
        row("403", Kind::HTTPStatus, 403, {},
            u"Not authorized (HTTP 403). A token or username/password is needed."_qs);
        row("404", Kind::HTTPStatus, 404, {}, u"Address not found (HTTP 404)."_qs);
        row("502", Kind::HTTPStatus, 502, {},
            u"The server is up but cannot reach the camera (HTTP 502). Its camera service may have stopped."_qs);
        row("503", Kind::HTTPStatus, 503, {},
            u"The server is up but cannot reach the camera (HTTP 503). Its camera service may have stopped."_qs);
        row("504", Kind::HTTPStatus, 504, {},
            u"The server is up but cannot reach the camera (HTTP 504). Its camera service may have stopped."_qs);
        row("500", Kind::HTTPStatus, 500, {}, u"The server returned an error (HTTP 500)."_qs);
        row("418", Kind::HTTPStatus, 418, {}, u"The server returned an error (HTTP 418)."_qs);
        row("socket sentence", Kind::Network, 0, u"Connection refused"_qs, u"Connection refused."_qs);
        row("sentence with its stop", Kind::Network, 0, u"Host not found."_qs, u"Host not found."_qs);
        row("address in the sentence", Kind::Network, 0,
            u"Error transferring http://admin:hunter2@cam.local/video?token=abc - server replied: Forbidden"_qs,
            u"Error transferring http://cam.local/video?token= - server replied: Forbidden."_qs);
        row("unknown error", Kind::Network, 0, u"Unknown error"_qs,
            u"The connection to the camera failed."_qs);
        row("no sentence", Kind::Network, 0, u" "_qs, u"The connection to the camera failed."_qs);
        row("invalid address", Kind::InvalidAddress, 0, {}, u"The address is not valid."_qs);
        row("unsendable", Kind::UnsendableHeader, 0, {},
            u"The token contains characters that cannot be sent."_qs);
        row("redirect loop", Kind::TooManyRedirects, 0, {}, u"The address redirects too many times."_qs);
        row("insecure redirect", Kind::InsecureRedirect, 0, {},
            u"The address redirects from https to an unencrypted address."_qs);
        row("redirect elsewhere", Kind::RedirectElsewhere, 0, {},
            u"The address redirects to another server."_qs);
        row("not HTTP", Kind::Protocol, 0, {}, u"The camera's answer is not valid HTTP."_qs);
        row("idle", Kind::Idle, 0, {}, u"The request timed out."_qs);
        row("timed out", Kind::TimedOut, 0, {}, u"The request timed out."_qs);
        row("too large", Kind::TooLarge, 0, {}, u"The answer is too large."_qs);
    }

    void messages()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, detail);
        QFETCH(QString, message);
        QCOMPARE((RequestFailure{Kind(kind), status, detail}.message()), message);
        if (Kind(kind) == Kind::HTTPStatus)
            QCOMPARE(httpMessage(status), message);
    }

    void redaction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("redacted");
        QTest::newRow("user information")
            << u"Error transferring http://admin:hunter2@cam.local/video - server replied"_qs
            << u"Error transferring http://cam.local/video - server replied"_qs;
        QTest::newRow("token in the query") << u"GET http://ha/api/camera_proxy/camera.x?token=abc123&x=1"_qs
                                            << u"GET http://ha/api/camera_proxy/camera.x?token=&x=1"_qs;
        QTest::newRow("access token")
            << u"rtsp://cam/x?ACCESS_TOKEN=s3cret#f"_qs << u"rtsp://cam/x?ACCESS_TOKEN=#f"_qs;
        QTest::newRow("nothing to hide") << u"Connection refused"_qs << u"Connection refused"_qs;
        QTest::newRow("@ in the password") << u"http://admin:p@ss@cam.local/x"_qs << u"http://cam.local/x"_qs;
        QTest::newRow("user name alone") << u"rtsp://admin@cam.local:554/"_qs << u"rtsp://cam.local:554/"_qs;
        QTest::newRow("@ after the host stays")
            << u"http://cam.local/a@b?c=d@e"_qs << u"http://cam.local/a@b?c=d@e"_qs;
        QTest::newRow("two addresses")
            << u"http://a:1@x/ then https://b:2@y"_qs << u"http://x/ then https://y"_qs;

        // Secrets in query parameters, whatever their case; the value runs to "&", "#" or a blank.
        const struct {
            const char* tag;
            const char16_t* text;
            const char16_t* redacted;
        } parameters[] = {
            {"password=", u"http://cam/snap.cgi?user=admin&password=hunter2&chn=1",
             u"http://cam/snap.cgi?user=admin&password=&chn=1"},
            {"pwd=", u"http://cam/cgi-bin/snapshot.cgi?usr=admin&pwd=s3cr_t",
             u"http://cam/cgi-bin/snapshot.cgi?usr=admin&pwd="},
            {"passwd=", u"http://cam/video.cgi?passwd=pa:ss#top", u"http://cam/video.cgi?passwd=#top"},
            {"pass=", u"rtsp://cam/live?PASS=1234 failed", u"rtsp://cam/live?PASS= failed"},
            {"auth=", u"http://cam/stream?Auth=YWRtaW46cGFzcw==&x=1", u"http://cam/stream?Auth=&x=1"},
            {"key=", u"https://cam/api?key=abc_def-ghi", u"https://cam/api?key="},
            {"access_token=", u"http://ha/api/x?access_token=eyJ.abc", u"http://ha/api/x?access_token="},
            {"api_key=", u"https://cam/v1?api_key=k_1&x=2", u"https://cam/v1?api_key=&x=2"},
            {"apikey=", u"https://cam/v1?ApiKey=K2", u"https://cam/v1?ApiKey="},
        };
        for (const auto& row : parameters)
            QTest::newRow(row.tag) << QString::fromUtf16(row.text) << QString::fromUtf16(row.redacted);

        // ffmpeg quotes the address before its reason: the colon after it stays.
        QTest::newRow("ffmpeg's line") << u"rtsp://10.0.0.5/live?password=hunter2: Connection refused"_qs
                                       << u"rtsp://10.0.0.5/live?password=: Connection refused"_qs;
        // Cameras that take their credentials in the path end a value at "_", "&", "/" or a blank.
        QTest::newRow("camera-style path")
            << u"rtsp://192.168.1.20:554/user=admin_password=tlJwpbo6_channel=1_stream=0.sdp?real_stream"_qs
            << u"rtsp://192.168.1.20:554/user=admin_password=_channel=1_stream=0.sdp?real_stream"_qs;
        QTest::newRow("camera-style path, last")
            << u"ffmpeg: rtsp://cam/user=admin_password=SECRET: Invalid data"_qs
            << u"ffmpeg: rtsp://cam/user=admin_password=: Invalid data"_qs;
        QTest::newRow("password segment")
            << u"http://cam/password=SECRET/video.mjpg"_qs << u"http://cam/password=/video.mjpg"_qs;

        // A password holding a blank or a "/": the user information still runs to the "@" before the host.
        QTest::newRow("blank and slash in the password")
            << u"rtsp://admin:pa ss/wd@host/x"_qs << u"rtsp://host/x"_qs;
        QTest::newRow("then prose with an @")
            << u"rtsp://admin:pa ss/wd@cam:554/x: 401 Unauthorized; mail it@example.com"_qs
            << u"rtsp://cam:554/x: 401 Unauthorized; mail it@example.com"_qs;
        QTest::newRow("@ and slash in the password") << u"http://u:a/b@c@cam/x"_qs << u"http://cam/x"_qs;
        QTest::newRow("two addresses with blanks")
            << u"tried rtsp://a:p w@one/x and rtsp://b:q/r@two/y at once"_qs
            << u"tried rtsp://one/x and rtsp://two/y at once"_qs;

        // Texts without secrets stay as they are.
        for (const char16_t* text :
             {u"http://cam.local:8080/video: Connection refused",
              u"Connection to tcp://127.0.0.1:554 failed: Connection refused, write to admin@example.com",
              u"http://[::1]:8080/x?monkey=1&passage=2&keyframe=3 then me@example.com",
              u"Set fps=15 and width=1280 (16:9), or e-mail me@home: a=b.",
              u"rtsp://cam/user=admin_channel=1"}) {
            const QString unchanged = QString::fromUtf16(text);
            QTest::newRow(qPrintable(u"unchanged: "_qs + unchanged.left(32))) << unchanged << unchanged;
        }
    }

    void redaction()
    {
        QFETCH(QString, text);
        QFETCH(QString, redacted);
        QCOMPARE(redactAddresses(text), redacted);
    }
};

QTEST_GUILESS_MAIN(TestRequestPolicy)
#include "tst_requestpolicy.moc"
