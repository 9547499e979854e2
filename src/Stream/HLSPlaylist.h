#pragma once

#include <QByteArray>
#include <QUrl>

#include <functional>

// What Vistrel's player relay does to an HLS playlist on its way to the player: every address it
// names (segment and playlist lines, and the URI="…" of tags such as keys, maps, media and parts)
// is resolved against the playlist's own address and replaced with the relay's address for it,
// so that every nested request passes the relay too. Any thread.
class HLSPlaylist {
public:
    // Whether a body begins as a playlist does (after an optional byte order mark and white space).
    static bool looksLikePlaylist(const QByteArray& start);
    // Bytes enough to tell: looksLikePlaylist needs no more.
    static constexpr qsizetype kSignatureBytes = 16;
    // The playlist with each address replaced by relayed(the absolute address).
    static QByteArray rewrite(const QByteArray& playlist, const QUrl& base,
                              const std::function<QByteArray(const QUrl&)>& relayed);
};
