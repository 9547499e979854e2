#pragma once

#include "Import/FoundCamera.h"
#include "Import/ServerKind.h"
#include "Net/HTTPFetch.h"
#include "Stream/Durations.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <variant>

class QNetworkAccessManager;
class RTSPPortCheck;

// Why no cameras came from a server, and how that reads.
struct ImportFailure {
    enum class Kind {
        InvalidAddress,
        Unreachable,     // no answer at all (refused, timed out, an untrusted certificate, …)
        NeedsToken,      // Home Assistant, asked without a token
        TokenRefused,    // Home Assistant refused the token
        NeedsPassword,   // go2rtc wants a user name and password
        PasswordRefused, // go2rtc refused them
        NeedsAPIKey,     // Moonraker wants an API key
        LoginPage,       // Frigate's authenticated port
        NotAServer,      // none of the servers Vistrel imports from
        BadAnswer,       // the server's list could not be read
    };
    Kind kind = Kind::Unreachable;
    QString message;
    bool operator==(const ImportFailure&) const = default;
};

// Finds the cameras of a server: tells which server it is from its answers (or asks only the one
// named), then reads its list. Every request goes through the network session under the request
// policy, with the import's time limit and a cap on the answer; a Home Assistant token goes only
// with Home Assistant's requests and only to the server named, the address's user name and
// password only to the server's own origin. Reports once through the callback, on a later turn of
// the event loop, unless destroyed first (that ends every request). Main thread.
class ServerImport : public QObject {
public:
    struct Request {
        QString address;                  // as typed
        std::optional<ServerKind> server; // none: recognised by its answers
        QString token;                    // Home Assistant's long-lived access token, or empty
    };
    using Result = std::variant<ServerCameras, ImportFailure>;

    // Far more than any server's list of cameras or states.
    static constexpr qint64 kMaxAnswer = 16 * 1024 * 1024;
    // Where go2rtc restreams over RTSP unless configured otherwise.
    static constexpr int kGo2rtcRTSPPort = 8554;

    ServerImport(QNetworkAccessManager& network, const Durations& durations, QObject* parent = nullptr);
    ~ServerImport() override;

    void start(const Request& request, std::function<void(Result)> done);

    // The server's address: trimmed, "http://" in front when the text names no scheme, without
    // query, fragment or trailing slashes; none unless it is an http or https address with a host.
    static std::optional<QUrl> serverAddress(const QString& text);

private:
    struct Probe {
        ServerKind server;
        HTTPFetch* fetch = nullptr;
        std::optional<HTTPFetch::Result> result;
    };

    HTTPFetch* fetch(ServerKind server, const QString& path, std::function<void(HTTPFetch::Result)> done);
    void decide();
    void list(ServerKind server, const HTTPFetch::Answer& answer);
    void listHomeAssistant();
    void finish(Result result);
    ImportFailure notRecognised() const;

    QNetworkAccessManager& m_network;
    const Durations m_durations;
    Request m_request;
    QUrl m_base;
    std::function<void(Result)> m_done;
    QList<Probe> m_probes;
    RTSPPortCheck* m_portCheck = nullptr;
    bool m_decided = false;
    bool m_ended = false;
};
