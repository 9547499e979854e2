#include "Browser/Browser.h"

#include "Browser/Desktop.h"
#include "HomeAssistant/HomeAssistant.h"
#include "Stream/StreamController.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace {

bool isTrimmed(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace

QString Browser::trimmedAddress(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool Browser::canOpen(const CameraSource& source)
{
    switch (source.kind) {
    case SourceKind::Device:
        return false;
    case SourceKind::HomeAssistant:
        // The server address must be usable and the entity named; the address itself is
        // negotiated with the server when the user asks for it.
        return HomeAssistant::baseURL(source.url).has_value() && source.entity.has_value()
               && !source.entity->isEmpty();
    default:
        return trimmedAddress(source.url).toLower().startsWith(u"http");
    }
}

void Browser::url(const CameraSource& source, StreamController* playing,
                  std::function<void(std::optional<QUrl>)> done)
{
    Q_UNUSED(playing);
    switch (source.kind) {
    case SourceKind::Device:
    case SourceKind::HomeAssistant:
        // Home Assistant cameras need the server's help to find a playable address.
        done(std::nullopt);
        return;
    default:
        break;
    }
    const QString text = trimmedAddress(source.url);
    const QUrl parsed(text, QUrl::StrictMode);
    if (text.isEmpty() || !parsed.isValid() || !isWebAddress(parsed)) {
        done(std::nullopt);
        return;
    }
    done(parsed);
}

void Browser::open(const CameraSource& source, StreamController* playing, Desktop& desktop)
{
    QPointer<StreamController> controller(playing);
    // Returns at once; the work runs from the event loop like any other user action.
    QTimer::singleShot(0, QCoreApplication::instance(), [source, controller, &desktop] {
        url(source, controller.data(), [&desktop](std::optional<QUrl> address) {
            if (address)
                desktop.openUrl(*address);
            else
                desktop.beep();
        });
    });
}
