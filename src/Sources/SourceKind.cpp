#include "Sources/SourceKind.h"

#include "Platform/PlatformText.h"

const QList<SourceKind>& SourceKinds::allCases()
{
    static const QList<SourceKind> all{SourceKind::Device, SourceKind::Mjpeg,         SourceKind::Snapshot,
                                       SourceKind::Player, SourceKind::HomeAssistant, SourceKind::FFmpeg};
    return all;
}

QString SourceKinds::rawValue(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Device: return QStringLiteral("device");
    case SourceKind::Mjpeg: return QStringLiteral("mjpeg");
    case SourceKind::Snapshot: return QStringLiteral("snapshot");
    case SourceKind::Player: return QStringLiteral("player");
    case SourceKind::HomeAssistant: return QStringLiteral("homeassistant");
    case SourceKind::FFmpeg: return QStringLiteral("ffmpeg");
    }
    return {};
}

std::optional<SourceKind> SourceKinds::fromRawValue(const QString& raw)
{
    for (SourceKind kind : allCases())
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

QString SourceKinds::label(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Device: return platformText(PlatformText::CameraOnThisComputer);
    case SourceKind::Mjpeg: return QStringLiteral("MJPEG stream (HTTP)");
    case SourceKind::Snapshot: return QStringLiteral("Snapshot (refreshing JPEG)");
    case SourceKind::Player: return QStringLiteral("HLS / video URL");
    case SourceKind::HomeAssistant: return QStringLiteral("Home Assistant camera");
    case SourceKind::FFmpeg: return QStringLiteral("RTSP / other (ffmpeg)");
    }
    return {};
}

QString SourceKinds::symbol(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Device: return QStringLiteral("web.camera");
    case SourceKind::Mjpeg: return QStringLiteral("video");
    case SourceKind::Snapshot: return QStringLiteral("photo");
    case SourceKind::Player: return QStringLiteral("play.rectangle");
    case SourceKind::HomeAssistant: return QStringLiteral("house");
    case SourceKind::FFmpeg: return QStringLiteral("antenna.radiowaves.left.and.right");
    }
    return {};
}

QString SourceKinds::help(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Device: return platformText(PlatformText::DeviceHelp);
    case SourceKind::Mjpeg:
        return QStringLiteral("Fluidd / Mainsail (crowsnest): http://printer.local/webcam/?action=stream\n"
                              "go2rtc: http://server.local:1984/api/stream.mjpeg?src=camera\n"
                              "Android IP Webcam: http://phone.local:8080/video\n"
                              "For Home Assistant cameras, the \"Home Assistant camera\" type is smoother.");
    case SourceKind::Snapshot:
        return QStringLiteral(
            "Fluidd / Mainsail: http://printer.local/webcam/?action=snapshot\n"
            "Home Assistant: http://homeassistant.local:8123/api/camera_proxy/camera.living_room"
            " (needs a token)");
    case SourceKind::Player:
        return QStringLiteral("An HLS (.m3u8) or MP4 address, e.g. go2rtc: "
                              "http://server.local:1984/api/stream.m3u8?src=camera");
    case SourceKind::HomeAssistant:
        return QStringLiteral(
            "Address: http://homeassistant.local:8123. Token: your HA profile \u203A Security "
            "\u203A Long-lived access tokens. The picture comes from HA's live (HLS) stream and "
            "falls back to MJPEG. Any camera in HA works, Xiaomi included.");
    case SourceKind::FFmpeg:
        return QStringLiteral("Addresses like rtsp://user:password@192.168.1.20:554/stream1. "
                              "Decoded with ffmpeg, at 15 fps and at most 1280 px wide.");
    }
    return {};
}
