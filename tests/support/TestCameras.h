#pragma once

#include "ComparedTypes.h"

#include "Sources/CameraSource.h"

#include <QList>
#include <QString>

#include <optional>

// Camera records for tests: a fresh id, the name, kind and address given, and the grid mark
// (absent unless given); every other field keeps its default.
CameraSource cameraRecord(SourceKind kind, const QString& url, const QString& name = QStringLiteral("Test"),
                          std::optional<bool> inGrid = std::nullopt);
