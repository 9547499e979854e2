#pragma once

#include "MJPEGServer.h"
#include "MediaServer.h"
#include "RTSPServer.h"

#include "Sources/CameraSource.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

// The cameras of the screenshots, each of another kind and each on a local server of its own
// kind started here: an MJPEG stream, a JPEG snapshot, an HLS stream, an RTSP camera (ffmpeg)
// and a camera whose server is up but cannot reach it (HTTP 503), which keeps failing.
class DemoCameras {
public:
    // Draws the pictures, makes the video files and starts the servers (bounded); false with a
    // reason in error() when one of them could not.
    bool start();
    QString error() const { return m_error; }

    CameraSource frontDoor; // MJPEG
    CameraSource garden;    // snapshot
    CameraSource driveway;  // HLS
    CameraSource garage;    // RTSP through ffmpeg
    CameraSource backYard;  // failing

    // Every camera, in the order of the settings window's list.
    QList<CameraSource> all() const { return {frontDoor, garden, driveway, garage, backYard}; }
    // The attempts the failing camera has made so far.
    int failedAttempts() const;

private:
    bool encode(const QString& picture, const QStringList& output);

    QTemporaryDir m_work;
    MJPEGServer m_http;
    MediaServer m_media;
    RTSPServer m_rtsp;
    QString m_error;
};
