// Arbitrary bytes as a server's answer to an import: the first byte chooses the server and the
// answer's status; recognising and reading the answer never crashes, and what it lists stays
// within bounds: at most the import's number of cameras, names fit to show, and addresses only of
// schemes their kind reads.
#include "Import/ServerAnswers.h"

#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace {

void check(const ServerCameras& found)
{
    if (found.cameras.size() > ServerCameras::kMaxCameras ||
        found.skipped.size() > ServerCameras::kMaxCameras)
        std::abort();
    for (const FoundCamera& camera : found.cameras) {
        if (camera.name.size() > ServerAnswers::kMaxNameLength || camera.name.contains(u'\n') ||
            camera.name != camera.name.trimmed())
            std::abort();
        const QUrl url(camera.url, QUrl::StrictMode);
        if (!url.isValid() || !SourceKinds::facts(camera.kind).schemes.contains(url.scheme()))
            std::abort();
        if (camera.rotation % 90 != 0 || camera.rotation < 0 || camera.rotation > 270)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const ServerKind server = ServerKinds::allCases().at(data[0] % 4);
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    static const int statuses[] = {200, 401, 403, 404};
    const HTTPFetch::Answer answer{.status = statuses[(data[0] >> 2) % 4], .body = body};
    ServerAnswers::recognise(server, answer, (data[0] & 0x10) != 0);

    const QUrl base(QStringLiteral("http://user:pw@printer.local:7125/sub"));
    switch (server) {
    case ServerKind::HomeAssistant:
        if (const auto found = ServerAnswers::homeAssistant(base.toString(), body))
            check(*found);
        break;
    case ServerKind::Go2rtc:
        check(ServerAnswers::go2rtc(base, body, (data[0] & 0x20) ? std::optional(8554) : std::nullopt));
        break;
    case ServerKind::Frigate: check(ServerAnswers::frigate(base, body)); break;
    case ServerKind::Moonraker: check(ServerAnswers::moonraker(base, body)); break;
    }
    return 0;
}
