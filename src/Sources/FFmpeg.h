#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where the user's ffmpeg is. Only the candidate paths count, in their order; nothing is cached.
namespace FFmpeg {
// The fixed places the application looks in.
const QStringList& candidates();
// The first candidate that is an executable file.
std::optional<QString> path(const QStringList& candidates);
} // namespace FFmpeg
