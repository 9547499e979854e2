#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

#include <variant>

// Where a saved camera picture goes and how it is written: PNG files in a Vistrel folder of the
// user's pictures folder, named after the camera and the moment. No widgets; any thread.
namespace PictureFile {

// The user's pictures folder: $XDG_PICTURES_DIR when it names a folder, else the desktop's own
// (the user's user-dirs.dirs, else ~/Pictures), with "Vistrel" inside it.
QString folder();

// "<camera name> <yyyy-MM-dd HH.mm.ss>.png", the name made safe for any file system a pictures
// folder may be on: no path separator, no character Windows file systems refuse, no control
// character, no leading dot, at most 200 bytes; "Camera" when nothing is left of it.
QString fileName(const QString& cameraName, const QDateTime& at);

struct Saved {
    QString path;
};
struct Failed {
    QString message; // a sentence for the user
};
using Result = std::variant<Saved, Failed>;

// Writes the picture as PNG into `folder` (made when missing) under fileName(); a name already
// taken gets " 2", " 3" … before its extension. Never overwrites; written whole or not at all.
Result save(const QImage& picture, const QString& folder, const QString& cameraName, const QDateTime& at);

// The path as the user reads it: the home folder as "~".
QString shownPath(const QString& path);

} // namespace PictureFile
