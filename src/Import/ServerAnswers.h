#pragma once

#include "Import/FoundCamera.h"
#include "Net/HTTPFetch.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// How Vistrel reads the answers of the servers it imports cameras from: whether an answer comes
// from the server asked for, and the cameras it lists. Answers are whatever a server sends:
// entries of the wrong type are passed over, names are made fit to show, and an address is kept
// only when its kind reads its scheme. No requests here, no state.
namespace ServerAnswers {

// What the first answer of a server says about it.
struct Recognition {
    enum class Verdict {
        Recognised,      // this is the server asked for
        Other,           // something else answered; `detail` says what ("HTTP 404", …)
        NeedsToken,      // Home Assistant, asked without a token
        TokenRefused,    // Home Assistant refused the token given
        NeedsPassword,   // go2rtc asks for a user name and password
        PasswordRefused, // go2rtc refused those given
        NeedsAPIKey,     // Moonraker wants an API key
        LoginPage,       // a login page (Frigate's authenticated port)
    };
    Verdict verdict = Verdict::Other;
    QString detail;
    bool operator==(const Recognition&) const = default;
};

// What a request to the server asks, below its base address, to tell what it is (for go2rtc,
// Frigate and Moonraker also the list of cameras).
QString recognitionPath(ServerKind server);
// `credentialsGiven`: a token (Home Assistant), or a user name and password in the address.
Recognition recognise(ServerKind server, const HTTPFetch::Answer& answer, bool credentialsGiven);

// The camera entities of Home Assistant's states; none when the answer is not a list of them.
// `base` is the server's address as the cameras keep it.
std::optional<ServerCameras> homeAssistant(const QString& base, const QByteArray& states);
// Each stream of go2rtc: on its RTSP restream when `rtspPort` answers, else its HLS stream.
ServerCameras go2rtc(const QUrl& base, const QByteArray& streams, std::optional<int> rtspPort);
// Each camera of Frigate's configuration, on its MJPEG feed.
ServerCameras frigate(const QUrl& base, const QByteArray& config);
// Each enabled webcam of Moonraker, by its streamer; relative addresses resolved against `base`.
ServerCameras moonraker(const QUrl& base, const QByteArray& webcams);

// A name fit to show on one line: no control or direction characters, white space collapsed,
// trimmed, at most kMaxNameLength characters; `fallback` when nothing is left.
constexpr qsizetype kMaxNameLength = 100;
QString cleanName(const QString& name, const QString& fallback);

} // namespace ServerAnswers
