#pragma once

#include "Sources/CameraSource.h"

#include <QUrl>

#include <functional>
#include <optional>

class Desktop;
class Keychain;
class QObject;
class StreamController;
struct StreamServices;

namespace HomeAssistant {
struct Connection;
}

// Hands a camera to the web browser, to see it larger than in the popover. Stateless;
// main thread only.
namespace Browser {

// Whether the camera has an address a browser can show. Cheap; decides whether the
// interface offers the hand-off at all.
bool canOpen(const CameraSource& source);

// The address to hand over, delivered to `done` (on the main thread, possibly later);
// none when there is no usable address. Only web addresses are handed over: a camera's address
// is typed by the user and must not launch arbitrary local handlers (file:, custom schemes).
// A Home Assistant camera opens the HLS stream `playing` plays for it, else a new HLS stream
// from the server, else the server's MJPEG proxy with the entity's own short-lived access token
// (never the user's token); asking the server, it reads the camera's token from `keychain`.
// Destroying `context` drops an answer still to come.
void url(const CameraSource& source, StreamController* playing, const Keychain& keychain,
         const HomeAssistant::Connection& connection, QObject* context,
         std::function<void(std::optional<QUrl>)> done);

// Opens the camera's address with the desktop's default handler from a later turn of the
// event loop; beeps when there is no address. Whether the desktop managed to open it is the
// desktop's own business. The keychain, the services and the desktop outlive the hand-off.
void open(const CameraSource& source, StreamController* playing, const Keychain& keychain,
          StreamServices& services, Desktop& desktop);

} // namespace Browser
