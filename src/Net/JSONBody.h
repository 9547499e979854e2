#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

// A whole answer's body read as JSON: none when it is not JSON (or, for the object, not a JSON
// object). Qt's reader bounds its nesting, so no body can exhaust the stack.
std::optional<QJsonDocument> parseJSON(const QByteArray& body);
std::optional<QJsonObject> parseJSONObject(const QByteArray& body);
