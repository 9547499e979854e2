#include "Stream/TransportFactory.h"

#include "Stream/DeviceTransport.h"
#include "Stream/FFmpegCamera.h"
#include "Stream/HomeAssistantStream.h"
#include "Stream/MJPEGTransport.h"
#include "Stream/PlayerTransport.h"
#include "Stream/SnapshotTransport.h"

std::unique_ptr<Transport> TransportFactory::make(const Transport::Setup& setup)
{
    // No default: a new kind does not compile until it has its transport.
    switch (setup.camera.kind) {
    case SourceKind::MJPEG: return std::make_unique<MJPEGTransport>(setup);
    case SourceKind::Snapshot: return std::make_unique<SnapshotTransport>(setup);
    case SourceKind::FFmpeg: return std::make_unique<FFmpegCamera>(setup);
    case SourceKind::Player: return std::make_unique<PlayerTransport>(setup);
    case SourceKind::Device: return std::make_unique<DeviceTransport>(setup);
    case SourceKind::HomeAssistant: return std::make_unique<HomeAssistantStream>(setup);
    }
    Q_UNREACHABLE();
    return nullptr;
}
