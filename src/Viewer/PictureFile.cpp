#include "Viewer/PictureFile.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxNameBytes = 200; // a file name may hold 255 bytes: room for " 99.png"
constexpr int kMaxSuffix = 999;

QString picturesFolder()
{
    const QString fromEnvironment = qEnvironmentVariable("XDG_PICTURES_DIR");
    if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment))
        return QDir::cleanPath(fromEnvironment);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return desktop.isEmpty() ? QDir::homePath() + QStringLiteral("/Pictures") : desktop;
}

QString safeText(const QString& text)
{
    static const QString refused = QStringLiteral("/\\:*?\"<>|");
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (c.isSpace() || category == QChar::Other_Control || category == QChar::Other_Format)
            safe += u' ';
        else if (refused.contains(c))
            safe += u'-';
        else
            safe += c;
    }
    safe = safe.simplified();
    while (safe.startsWith(u'.') || safe.startsWith(u'-'))
        safe.remove(0, 1);
    safe = safe.trimmed();
    // Cut at a whole character (a surrogate pair stays whole).
    while (safe.toUtf8().size() > kMaxNameBytes) {
        safe.chop(safe.size() >= 2 && safe.at(safe.size() - 1).isLowSurrogate() ? 2 : 1);
        safe = safe.trimmed();
    }
    return safe.isEmpty() ? QStringLiteral("Camera") : safe;
}

// A path in `folder` that no file takes yet, claimed by creating it: two saves in the same second
// (or another program) never write over each other.
QString claimPath(const QString& folder, const QString& name, QString& error)
{
    const QString base = name.chopped(4); // ".png"
    for (int n = 1; n <= kMaxSuffix; ++n) {
        const QString candidate =
            folder + u'/' + (n == 1 ? name : base + u' ' + QString::number(n) + QStringLiteral(".png"));
        const QByteArray encoded = QFile::encodeName(candidate);
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
    }
    error = QStringLiteral("too many pictures of that name");
    return {};
}

} // namespace

QString PictureFile::folder() { return picturesFolder() + QStringLiteral("/Vistrel"); }

QString PictureFile::fileName(const QString& cameraName, const QDateTime& at)
{
    return safeText(cameraName) + u' ' + at.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")) +
           QStringLiteral(".png");
}

PictureFile::Result PictureFile::save(const QImage& picture, const QString& folder, const QString& cameraName,
                                      const QDateTime& at)
{
    const auto failed = [](const QString& reason) {
        return Failed{QStringLiteral("The picture could not be saved: ") + reason};
    };
    if (picture.isNull())
        return failed(QStringLiteral("there is no picture yet."));
    if (!QDir().mkpath(folder))
        return failed(QStringLiteral("the folder %1 could not be made.").arg(shownPath(folder)));
    QString error;
    const QString path = claimPath(folder, fileName(cameraName, at), error);
    if (path.isEmpty())
        return failed(error + u'.');
    // Written under another name and renamed over the claimed one when whole.
    QSaveFile file(path);
    QImageWriter writer(&file, "png");
    if (!file.open(QIODevice::WriteOnly) || !writer.write(picture) || !file.commit()) {
        const QString reason =
            file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        QFile::remove(path);
        return failed(reason + u'.');
    }
    return Saved{path};
}

QString PictureFile::shownPath(const QString& path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}
