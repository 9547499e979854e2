#include "Sources/SourceKind.h"

#include "Platform/PlatformText.h"

#include <QtGlobal>

#include <optional>

namespace {

// The table itself. The switch names every kind without a default, so that a kind without a row
// does not compile; past the last kind there is no row.
std::optional<KindFacts> row(SourceKind kind)
{
    const QString web = QStringLiteral("Addresses start with http:// or https://");
    switch (kind) {
    case SourceKind::Device:
        return KindFacts{
            .rawValue = QStringLiteral("device"),
            .label = platformText(PlatformText::CameraOnThisComputer),
            .symbol = QStringLiteral("web.camera"),
            .color = QColor(0x00, 0x7a, 0xff),
            .fields = KindField::Device,
            .addressPrompt = {},
            .addressHint = {},
            .pathIsAddress = false,
            .schemes = {},
            .tokenPrompt = {},
            .help = platformText(PlatformText::DeviceHelp),
            .needsFFmpeg = false,
            .subtitle = SubtitleRule::DeviceName,
            .browser = BrowserHandOff::None,
            .newName = QStringLiteral("Camera"),
            // A camera on this computer mostly films its user, who expects to see a mirror image.
            .mirrored = true,
        };
    case SourceKind::MJPEG:
        return KindFacts{
            .rawValue = QStringLiteral("mjpeg"),
            .label = QStringLiteral("MJPEG stream (HTTP)"),
            .symbol = QStringLiteral("video"),
            .color = QColor(0xff, 0x95, 0x00),
            .fields = KindField::Address | KindField::Token,
            .addressPrompt = QStringLiteral("http://…"),
            .addressHint = web,
            .pathIsAddress = false,
            .schemes = {QStringLiteral("http"), QStringLiteral("https")},
            .tokenPrompt = QStringLiteral("Optional"),
            .help =
                QStringLiteral("Fluidd / Mainsail (crowsnest): http://printer.local/webcam/?action=stream\n"
                               "go2rtc: http://server.local:1984/api/stream.mjpeg?src=camera\n"
                               "Android IP Webcam: http://phone.local:8080/video\n"
                               "For Home Assistant cameras, the \"Home Assistant camera\" type is smoother."),
            .needsFFmpeg = false,
            .subtitle = SubtitleRule::Host,
            .browser = BrowserHandOff::Address,
            .newName = QStringLiteral("New camera"),
            .mirrored = false,
        };
    case SourceKind::Snapshot:
        return KindFacts{
            .rawValue = QStringLiteral("snapshot"),
            .label = QStringLiteral("Snapshot (refreshing JPEG)"),
            .symbol = QStringLiteral("photo"),
            .color = QColor(0xaf, 0x52, 0xde),
            .fields = KindField::Address | KindField::Token | KindField::Interval,
            .addressPrompt = QStringLiteral("http://…"),
            .addressHint = web,
            .pathIsAddress = false,
            .schemes = {QStringLiteral("http"), QStringLiteral("https")},
            .tokenPrompt = QStringLiteral("Optional"),
            .help = QStringLiteral(
                "Fluidd / Mainsail: http://printer.local/webcam/?action=snapshot\n"
                "Home Assistant: http://homeassistant.local:8123/api/camera_proxy/camera.living_room"
                " (needs a token)"),
            .needsFFmpeg = false,
            .subtitle = SubtitleRule::Host,
            .browser = BrowserHandOff::Address,
            .newName = QStringLiteral("New camera"),
            .mirrored = false,
        };
    case SourceKind::Player:
        return KindFacts{
            .rawValue = QStringLiteral("player"),
            .label = QStringLiteral("HLS / video URL"),
            .symbol = QStringLiteral("play.rectangle"),
            .color = QColor(0xff, 0x2d, 0x55),
            .fields = KindField::Address | KindField::Token,
            .addressPrompt = QStringLiteral("http://…"),
            .addressHint = web,
            .pathIsAddress = false,
            .schemes = {QStringLiteral("http"), QStringLiteral("https")},
            .tokenPrompt = QStringLiteral("Optional"),
            .help = QStringLiteral("An HLS (.m3u8) or MP4 address, e.g. go2rtc: "
                                   "http://server.local:1984/api/stream.m3u8?src=camera"),
            .needsFFmpeg = false,
            .subtitle = SubtitleRule::Host,
            .browser = BrowserHandOff::Address,
            .newName = QStringLiteral("New camera"),
            .mirrored = false,
        };
    case SourceKind::HomeAssistant:
        return KindFacts{
            .rawValue = QStringLiteral("homeassistant"),
            .label = QStringLiteral("Home Assistant camera"),
            .symbol = QStringLiteral("house"),
            .color = QColor(0x30, 0xb0, 0xc7),
            .fields = KindField::Address | KindField::Token | KindField::Entity,
            .addressPrompt = QStringLiteral("http://homeassistant.local:8123"),
            .addressHint = web,
            .pathIsAddress = false,
            .schemes = {QStringLiteral("http"), QStringLiteral("https")},
            .tokenPrompt = QStringLiteral("Long-lived access token"),
            .help = QStringLiteral(
                "Address: http://homeassistant.local:8123. Token: your HA profile \u203A Security "
                "\u203A Long-lived access tokens. The picture comes from HA's live (HLS) stream and "
                "falls back to MJPEG. Any camera in HA works, Xiaomi included."),
            .needsFFmpeg = false,
            .subtitle = SubtitleRule::Entity,
            .browser = BrowserHandOff::HomeAssistant,
            .newName = QStringLiteral("New camera"),
            .mirrored = false,
        };
    case SourceKind::FFmpeg:
        return KindFacts{
            .rawValue = QStringLiteral("ffmpeg"),
            .label = QStringLiteral("RTSP / other (ffmpeg)"),
            .symbol = QStringLiteral("antenna.radiowaves.left.and.right"),
            .color = QColor(0x58, 0x56, 0xd6),
            .fields = KindField::Address | KindField::Token,
            .addressPrompt = QStringLiteral("rtsp://…"),
            .addressHint =
                QStringLiteral("Addresses start with rtsp://, http:// or another scheme ffmpeg reads"),
            // ffmpeg also reads a file by its path.
            .pathIsAddress = true,
            .schemes = {QStringLiteral("rtsp"), QStringLiteral("rtsps"), QStringLiteral("rtmp"),
                        QStringLiteral("rtmps"), QStringLiteral("http"), QStringLiteral("https")},
            .tokenPrompt = QStringLiteral("Optional"),
            .help = QStringLiteral("Addresses like rtsp://user:password@192.168.1.20:554/stream1. "
                                   "Decoded with ffmpeg, at 15 fps and at most 1280 px wide."),
            .needsFFmpeg = true,
            .subtitle = SubtitleRule::Host,
            .browser = BrowserHandOff::Address,
            .newName = QStringLiteral("New camera"),
            .mirrored = false,
        };
    }
    return std::nullopt;
}

// The rows in the order of the kinds, read once.
const QList<KindFacts>& table()
{
    static const QList<KindFacts> rows = [] {
        QList<KindFacts> all;
        for (int value = 0; const auto facts = row(SourceKind(value)); ++value)
            all.append(*facts);
        return all;
    }();
    return rows;
}

} // namespace

const QList<SourceKind>& SourceKinds::allCases()
{
    static const QList<SourceKind> all = [] {
        QList<SourceKind> kinds;
        for (qsizetype value = 0; value < table().size(); ++value)
            kinds.append(SourceKind(value));
        return kinds;
    }();
    return all;
}

const KindFacts& SourceKinds::facts(SourceKind kind)
{
    const qsizetype position = qsizetype(kind);
    Q_ASSERT(position >= 0 && position < table().size());
    return table()[position];
}

QString SourceKinds::rawValue(SourceKind kind) { return facts(kind).rawValue; }

std::optional<SourceKind> SourceKinds::fromRawValue(const QString& raw)
{
    for (SourceKind kind : allCases())
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

QStringList SourceKinds::rawValues()
{
    QStringList raw;
    for (SourceKind kind : allCases())
        raw.append(rawValue(kind));
    return raw;
}

QString SourceKinds::label(SourceKind kind) { return facts(kind).label; }

QString SourceKinds::symbol(SourceKind kind) { return facts(kind).symbol; }

QString SourceKinds::help(SourceKind kind) { return facts(kind).help; }
