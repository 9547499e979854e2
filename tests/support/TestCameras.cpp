/*
 * Fills a camera record in memory; equal arguments still give different cameras, as each id is
 * random.
 */
#include "TestCameras.h"

#include <QUuid>

CameraSource cameraRecord(SourceKind kind, const QString& url, const QString& name,
                          std::optional<bool> inGrid)
{
    CameraSource source;
    source.id = QUuid::createUuid();
    source.name = name;
    source.kind = kind;
    source.url = url;
    source.inGrid = inGrid;
    return source;
}
