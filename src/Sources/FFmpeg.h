#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where the user's ffmpeg is. Only the fixed candidate paths count, in their order;
// nothing is cached.
namespace FFmpeg {
const QStringList& candidates();
std::optional<QString> path();
std::optional<QString> path(const QStringList& candidates);
} // namespace FFmpeg
