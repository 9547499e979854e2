#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QStringList>

// JPEG test images made on the spot: small pictures with known colours, Exif segments built by
// hand, and the libjpeg-turbo tools for progressive scans and restart markers.
namespace JPEGFixtures {

// Four quadrants, clockwise from top left: red, green, blue, white.
QImage quadrants(QSize size);
QByteArray encode(const QImage& image, int quality = 90);
QByteArray solid(QSize size, QColor color);

// An APP1 Exif segment with an orientation tag (0: none) and, when given, a JPEG thumbnail in IFD1.
QByteArray exifSegment(int orientation, bool bigEndian = false, const QByteArray& thumbnail = {});
// The image with the segment placed right after its start-of-image marker.
QByteArray withSegment(const QByteArray& jpeg, const QByteArray& segment);

// Runs cjpeg on the image with the given options (for example -progressive, -restart 1).
// Empty when the tool fails.
QByteArray cjpeg(const QImage& image, const QStringList& options);

// Number of markers of the given kind found by walking the image's segments and scans.
int countMarkers(const QByteArray& jpeg, uchar marker);

} // namespace JPEGFixtures
