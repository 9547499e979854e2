/*
 * Both readers share a single parse: the object form runs the document form and then turns away a
 * top-level array such as [1].
 */
#include "Net/JSONBody.h"

std::optional<QJsonDocument> parseJSON(const QByteArray& body)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

std::optional<QJsonObject> parseJSONObject(const QByteArray& body)
{
    const auto document = parseJSON(body);
    if (!document || !document->isObject())
        return std::nullopt;
    return document->object();
}
