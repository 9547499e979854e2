/*
 * Turns a camera into an address for the web browser, choosing the path by the hand-off its source
 * kind allows. canOpen answers from the stored settings alone, while url works out the address
 * itself: parsed on the spot for a plain address, or found step by step for Home Assistant. open
 * defers url to the event loop and passes its result to the desktop. The answer travels through
 * one `done` callback, which may run before url returns, and an empty optional stands for every
 * kind of failure.
 */
#include "Browser/Browser.h"

#include "Browser/Desktop.h"
#include "HomeAssistant/HomeAssistant.h"
#include "Net/RequestPolicy.h"
#include "Sources/Keychain.h"
#include "Stream/StreamController.h"
#include "Stream/StreamServices.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

namespace {

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace

bool Browser::canOpen(const CameraSource& source)
{
    switch (SourceKinds::facts(source.kind).browser) {
    case BrowserHandOff::None: return false;
    case BrowserHandOff::HomeAssistant:
        // The server address must be usable and the entity named; the address itself is
        // negotiated with the server when the user asks for it.
        return HomeAssistant::baseURL(source.url).has_value() && source.entity.has_value() &&
               !source.entity->isEmpty();
    case BrowserHandOff::Address:
        return RequestPolicy::trimmedAddress(source.url).toLower().startsWith(u"http");
    }
    return false;
}

namespace {

// The server's MJPEG proxy for the entity, let in by the entity's access token alone.
std::optional<QUrl> proxyAddress(const QUrl& base, const QString& entity, const QString& accessToken)
{
    QUrl url = HomeAssistant::address(base, QStringLiteral("api/camera_proxy_stream/") + entity);
    QUrlQuery query;
    // QUrlQuery expects values already encoded: a token "a&b" must go in as "a%26b", or the "&"
    // would start another parameter.
    query.addQueryItem(QStringLiteral("token"), QString::fromLatin1(QUrl::toPercentEncoding(accessToken)));
    url.setQuery(query);
    if (!url.isValid() || !isWebAddress(url))
        return std::nullopt;
    return url;
}

// Tries three addresses in order and calls `done` once, with the first that works. A missing
// keychain token ends it before the playing stream is considered, and the id comparison keeps a
// controller that plays another camera from supplying the address.
void homeAssistantURL(const CameraSource& source, StreamController* playing, const Keychain& keychain,
                      const HomeAssistant::Connection& connection, QObject* context,
                      std::function<void(std::optional<QUrl>)> done)
{
    const auto base = HomeAssistant::baseURL(source.url);
    const auto token = keychain.get(canonicalText(source.id));
    if (!base || !source.entity || source.entity->isEmpty() || !token || token->isEmpty()) {
        done(std::nullopt);
        return;
    }
    // The stream on screen, as it plays: no need to ask the server.
    if (playing && playing->hlsURL() && playing->source() && playing->source()->id == source.id) {
        done(*playing->hlsURL());
        return;
    }
    const QString entity = *source.entity;
    // The answer may come after this function has returned, so the callback holds its own copies
    // instead of references to the locals. It is mutable so that `done` can be moved on into the
    // second request.
    HomeAssistant::hlsURL(connection, *base, *token, entity, context,
                          [connection, base = *base, token = *token, entity, context,
                           done = std::move(done)](HomeAssistant::Result<QUrl> stream) mutable {
                              if (const auto* url = std::get_if<QUrl>(&stream)) {
                                  done(*url);
                                  return;
                              }
                              HomeAssistant::entity(
                                  connection, base, token, entity, context,
                                  [base, entity, done = std::move(done)](
                                      HomeAssistant::Result<HomeAssistant::EntityState> state) {
                                      const auto* found = std::get_if<HomeAssistant::EntityState>(&state);
                                      if (!found || !found->accessToken) {
                                          done(std::nullopt);
                                          return;
                                      }
                                      done(proxyAddress(base, entity, *found->accessToken));
                                  });
                          });
}

} // namespace

void Browser::url(const CameraSource& source, StreamController* playing, const Keychain& keychain,
                  const HomeAssistant::Connection& connection, QObject* context,
                  std::function<void(std::optional<QUrl>)> done)
{
    switch (SourceKinds::facts(source.kind).browser) {
    case BrowserHandOff::None: done(std::nullopt); return;
    case BrowserHandOff::HomeAssistant:
        homeAssistantURL(source, playing, keychain, connection, context, std::move(done));
        return;
    case BrowserHandOff::Address: break;
    }
    const QString text = RequestPolicy::trimmedAddress(source.url);
    const QUrl parsed(text, QUrl::StrictMode);
    if (text.isEmpty() || !parsed.isValid() || !isWebAddress(parsed)) {
        done(std::nullopt);
        return;
    }
    done(parsed);
}

void Browser::open(const CameraSource& source, StreamController* playing, const Keychain& keychain,
                   StreamServices& services, Desktop& desktop)
{
    // The controller may be destroyed before the timer fires; the pointer then reads null and the
    // playing stream is skipped.
    QPointer<StreamController> controller(playing);
    // Returns at once; the work runs from the event loop like any other user action. Each
    // hand-off has its own context, so repeated clicks are independent.
    auto* task = new QObject(QCoreApplication::instance());
    QTimer::singleShot(0, task, [task, source, controller, &keychain, &services, &desktop] {
        url(source, controller.data(), keychain, services.homeAssistant(), task,
            [task, &desktop](std::optional<QUrl> address) {
                if (address)
                    desktop.openUrl(*address);
                else
                    desktop.beep();
                // Deferred because url can call this while the timer's callback, which has the
                // task as its context, is still running.
                task->deleteLater();
            });
    });
}
