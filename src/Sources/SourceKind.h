#pragma once

#include "Sources/KindFacts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The six kinds of camera, in the order every list or menu of kinds shows them. The values run
// from zero without gaps: the kind table is read by position.
enum class SourceKind { Device, MJPEG, Snapshot, Player, HomeAssistant, FFmpeg };

// The kind table: each kind's facts, one row per kind (SourceKind.cpp). Everything that differs
// by kind, apart from how the pictures arrive, is read from here.
namespace SourceKinds {
const QList<SourceKind>& allCases();
const KindFacts& facts(SourceKind kind);
QString rawValue(SourceKind kind);
std::optional<SourceKind> fromRawValue(const QString& raw);
// Every kind's raw value, in order.
QStringList rawValues();
// The user-facing name of the kind.
QString label(SourceKind kind);
// The symbol name drawn for the kind (see the symbol table of the UI library).
QString symbol(SourceKind kind);
// The footnote the camera editor shows for the kind; may hold line breaks.
QString help(SourceKind kind);
} // namespace SourceKinds
