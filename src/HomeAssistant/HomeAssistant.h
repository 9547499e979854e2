#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class QObject;

// The client side of a Home Assistant server: the base address a user typed, the server's camera
// entities, one entity's state, and a live HLS stream of a camera (HLSNegotiation, PlaylistWait). Every
// request goes through the network session it is given under the request policy, ends after its connection's
// time limits (the product's: 10 seconds of silence or 60 seconds in all), and sends the token to no other
// server than the one named. Main thread only.
namespace HomeAssistant {

// The error value of the Home Assistant client; errorDescription is a sentence to show as is.
struct Failure {
    QString errorDescription;
    bool operator==(const Failure&) const = default;
};

// One camera entity of a server, for the editor's camera picker.
struct Camera {
    QString id; // always begins with "camera."
    QString name;
    bool operator==(const Camera&) const = default;
};

struct EntityState {
    std::optional<QString> state;
    std::optional<QString> accessToken;
    bool operator==(const EntityState&) const = default;
};

// How requests reach a server: the network session they go through (the application has one,
// for REST, WebSocket upgrades and playlist probes alike) and their time limits.
struct Connection {
    QNetworkAccessManager& session;
    std::chrono::milliseconds idle;  // without any byte
    std::chrono::milliseconds total; // for the whole request, its redirects included
};

template <typename T>
using Result = std::variant<T, Failure>;

// The server's base address: horizontal white space and trailing slashes removed; none when the
// text does not parse or has no scheme or host. Path, port, user information and query stay.
std::optional<QUrl> baseURL(const QString& text);

// `base` with a relative path appended under any path it already has.
QUrl address(const QUrl& base, const QString& relativePath);

// The camera entities of the server ("api/states"), sorted by name for display.
// `done` runs once on the main thread, unless `context` is destroyed first: that cancels the
// request silently.
void cameras(const Connection& connection, const QUrl& base, const QString& token, QObject* context,
             std::function<void(Result<QList<Camera>>)> done);

// The state and access token of one entity ("api/states/" + entity). The status code is not
// looked at: whatever the server answers is parsed.
void entity(const Connection& connection, const QUrl& base, const QString& token, const QString& entity,
            QObject* context, std::function<void(Result<EntityState>)> done);

// An HLS stream of the entity, asked for over the server's WebSocket API: the playlist's absolute
// address, or a Failure ("Home Assistant rejected the token.", the server's own error message,
// "Home Assistant did not provide a live stream for this camera.", or why the connection failed).
// `done` runs once on the main thread, unless `context` is destroyed first: that ends the
// exchange silently (the socket is still closed properly).
void hlsURL(const Connection& connection, const QUrl& base, const QString& token, const QString& entity,
            QObject* context, std::function<void(Result<QUrl>)> done);

// Whether the playlist at `url` is served (HTTP 200) within `timeout`, asked again `pause` after
// every other answer. `done` runs once on the main thread, unless `context` is destroyed first:
// that ends the request outstanding at once.
void waitForPlaylist(const Connection& connection, const QUrl& url, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds pause, QObject* context, std::function<void(bool)> done);

// The failure of an answer that is not JSON.
Failure notJSON();

// The parsing halves of the two requests, for callers that already hold an answer.
Result<QList<Camera>> parseCameras(int httpStatus, const QByteArray& body);
Result<EntityState> parseEntity(const QByteArray& body);

} // namespace HomeAssistant
