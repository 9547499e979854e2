// Arbitrary bytes as an HLS playlist on its way through the player's relay: rewriting never
// crashes, and leaves no line that names an address of its own, so nothing a playlist names can
// reach the player but through the relay.
#include "Stream/HLSPlaylist.h"

#include <QUrl>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray playlist(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray marker = "relay:";
    const QByteArray out =
        HLSPlaylist::rewrite(playlist, QUrl(QStringLiteral("https://camera.local/live/index.m3u8")),
                             [&](const QUrl&) { return marker; });
    for (QByteArray line : out.split('\n')) {
        line = line.trimmed();
        if (!line.isEmpty() && !line.startsWith('#') && line != marker)
            std::abort();
    }
    return 0;
}
