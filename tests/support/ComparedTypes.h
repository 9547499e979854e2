#pragma once

// How a failing QCOMPARE prints the values of our own types, instead of only the expressions:
// e.g. `failed("The stream closed. Retrying in 2 s…")`, or a camera record as its stored JSON.
// Each must be seen before the first comparison of its type in a test program, so the support
// headers that bring these types to tests include this one. The views' types are in
// ComparedViewTypes.h.

#include "HomeAssistant/HomeAssistant.h"
#include "Sources/CameraDevices.h"
#include "Sources/CameraSource.h"
#include "Sources/SourceKind.h"
#include "Stream/StreamHint.h"
#include "Stream/StreamStatus.h"
#include "Viewer/Viewer.h"

#include <QJsonDocument>
#include <QString>
#include <QtTest>

#include <optional>

namespace ComparedTypes {

inline char* text(const QString& text) { return qstrdup(text.toUtf8().constData()); }

inline QString quoted(const QString& text) { return u'"' + text + u'"'; }

inline QString quoted(const std::optional<QString>& text)
{
    return text ? quoted(*text) : QStringLiteral("nullopt");
}

template <typename T>
char* optional(const std::optional<T>& value)
{
    return value ? QTest::toString(*value) : qstrdup("nullopt");
}

} // namespace ComparedTypes

namespace QTest {

template <>
inline char* toString(const std::nullopt_t&)
{
    return qstrdup("nullopt");
}

template <>
inline char* toString(const StreamStatus::Kind& kind)
{
    switch (kind) {
    case StreamStatus::Kind::Idle: return qstrdup("idle");
    case StreamStatus::Kind::Connecting: return qstrdup("connecting");
    case StreamStatus::Kind::Live: return qstrdup("live");
    case StreamStatus::Kind::Failed: return qstrdup("failed");
    }
    return qstrdup("unknown status kind");
}

template <>
inline char* toString(const StreamStatus& status)
{
    if (status.kind != StreamStatus::Kind::Failed)
        return toString(status.kind);
    return ComparedTypes::text(QStringLiteral("failed(%1)").arg(ComparedTypes::quoted(status.message)));
}

template <>
inline char* toString(const StreamHint& hint)
{
    return ComparedTypes::text(
        QStringLiteral("hint(%1%2)")
            .arg(ComparedTypes::quoted(hint.text),
                 hint.kind ? QStringLiteral(", ") + SourceKinds::rawValue(*hint.kind) : QString()));
}

template <>
inline char* toString(const std::optional<StreamHint>& hint)
{
    return ComparedTypes::optional(hint);
}

template <>
inline char* toString(const SourceKind& kind)
{
    return ComparedTypes::text(SourceKinds::rawValue(kind));
}

template <>
inline char* toString(const std::optional<SourceKind>& kind)
{
    return ComparedTypes::optional(kind);
}

// Every field, as the camera list stores it.
template <>
inline char* toString(const CameraSource& source)
{
    return qstrdup(QJsonDocument(source.toJson()).toJson(QJsonDocument::Compact).constData());
}

template <>
inline char* toString(const std::optional<CameraSource>& source)
{
    return ComparedTypes::optional(source);
}

template <>
inline char* toString(const CaptureDevice& device)
{
    return ComparedTypes::text(
        QStringLiteral("CaptureDevice(%1, %2)")
            .arg(ComparedTypes::quoted(device.id), ComparedTypes::quoted(device.name)));
}

template <>
inline char* toString(const std::optional<CaptureDevice>& device)
{
    return ComparedTypes::optional(device);
}

template <>
inline char* toString(const HomeAssistant::Camera& camera)
{
    return ComparedTypes::text(
        QStringLiteral("Camera(%1, %2)")
            .arg(ComparedTypes::quoted(camera.id), ComparedTypes::quoted(camera.name)));
}

// The token itself is a test's own made-up value, so it may show.
template <>
inline char* toString(const HomeAssistant::EntityState& state)
{
    return ComparedTypes::text(
        QStringLiteral("EntityState(state %1, token %2)")
            .arg(ComparedTypes::quoted(state.state), ComparedTypes::quoted(state.accessToken)));
}

template <>
inline char* toString(const Viewer::Mode& mode)
{
    return qstrdup(mode == Viewer::Mode::Single ? "single" : "grid");
}

} // namespace QTest
