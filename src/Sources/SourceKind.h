#pragma once

#include <QList>
#include <QString>

#include <optional>

// The six kinds of camera, in the order every list or menu of kinds shows them.
enum class SourceKind { Device, Mjpeg, Snapshot, Player, HomeAssistant, FFmpeg };

namespace SourceKinds {
const QList<SourceKind>& allCases();
QString rawValue(SourceKind kind);
std::optional<SourceKind> fromRawValue(const QString& raw);
// The user-facing name of the kind.
QString label(SourceKind kind);
// The symbol name drawn for the kind (see the symbol table of the UI library).
QString symbol(SourceKind kind);
// The footnote the camera editor shows for the kind; may hold line breaks.
QString help(SourceKind kind);
} // namespace SourceKinds
