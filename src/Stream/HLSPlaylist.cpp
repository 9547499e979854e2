/*
 * Recognises playlists and rewrites them line by line: blank lines pass, lines starting with # go
 * through rewriteTag, and others are taken whole as an address. Both address paths end in
 * resolvedAddress, which makes the reference absolute before the caller's callback supplies the
 * replacement. No state is kept between calls.
 */
#include "Stream/HLSPlaylist.h"

#include <QByteArrayList>

namespace {

QByteArray resolvedAddress(const QByteArray& reference, const QUrl& base,
                           const std::function<QByteArray(const QUrl&)>& relayed)
{
    // In a playlist at /live/a.m3u8, seg.ts becomes /live/seg.ts before relayed sees it.
    return relayed(base.resolved(QUrl::fromEncoded(reference.trimmed())));
}

// A tag line with each URI="…" attribute's address relayed.
QByteArray rewriteTag(const QByteArray& line, const QUrl& base,
                      const std::function<QByteArray(const QUrl&)>& relayed)
{
    static const QByteArray key = "URI=\"";
    QByteArray out;
    qsizetype from = 0;
    for (qsizetype at; (at = line.indexOf(key, from)) >= 0;) {
        // Only an attribute's name: at the start of the attribute list or after a comma.
        const bool attribute = at > 0 && (line[at - 1] == ':' || line[at - 1] == ',');
        const qsizetype valueStart = at + key.size();
        const qsizetype valueEnd = line.indexOf('"', valueStart);
        if (!attribute || valueEnd < 0) {
            // Copies through the opening quote unchanged, so the search moves on and X-URI="…"
            // keeps its value.
            out += line.mid(from, valueStart - from);
            from = valueStart;
            continue;
        }
        out += line.mid(from, valueStart - from);
        out += resolvedAddress(line.mid(valueStart, valueEnd - valueStart), base, relayed);
        // Stops at the closing quote, which the next copy emits.
        from = valueEnd;
    }
    out += line.mid(from);
    return out;
}

} // namespace

bool HLSPlaylist::looksLikePlaylist(const QByteArray& start)
{
    QByteArray text = start;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    return text.trimmed().startsWith("#EXTM3U");
}

QByteArray HLSPlaylist::rewrite(const QByteArray& playlist, const QUrl& base,
                                const std::function<QByteArray(const QUrl&)>& relayed)
{
    QByteArray out;
    out.reserve(playlist.size() + playlist.size() / 2);
    for (QByteArray line : playlist.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            out += line;
        else if (trimmed.startsWith('#'))
            out += rewriteTag(line, base, relayed);
        else
            out += resolvedAddress(trimmed, base, relayed);
        // A trailing line break makes split yield a last empty piece, so "a\n" comes out as
        // "a\n\n".
        out += '\n';
    }
    return out;
}
