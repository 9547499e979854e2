/*
 * Finds ffmpeg by testing each given path on disk at every call, so an installation or removal
 * shows at the next one.
 */
#include "Sources/FFmpeg.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

const QStringList& FFmpeg::candidates()
{
    static const QStringList list{QStringLiteral("/opt/homebrew/bin/ffmpeg"),
                                  QStringLiteral("/usr/local/bin/ffmpeg"), QStringLiteral("/usr/bin/ffmpeg")};
    return list;
}

std::optional<QString> FFmpeg::path(const QStringList& candidates)
{
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // Directories usually pass the X_OK test too, hence isFile().
        if (info.isFile() && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}
