#include "Platform/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Addresses in the file may carry a user name and password: only its owner may read it. Qt
// writes a new file with the umask's permissions and keeps those of an existing one, so the
// file is made (or tightened) before each write and every later write keeps it private.
void keepPrivate(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) == 0) {
        if (S_ISREG(info.st_mode) && (info.st_mode & 07777) != 0600)
            ::chmod(name.constData(), 0600);
        return;
    }
    if (errno != ENOENT)
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        ::close(fd);
}

} // namespace

Settings::Settings(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

Settings::Settings(UserFile)
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("vistrel"), QStringLiteral("vistrel")))
{
}

Settings::~Settings() = default;

QVariant Settings::value(const QString& key) const { return m_settings->value(key); }

bool Settings::contains(const QString& key) const { return m_settings->contains(key); }

void Settings::setValue(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
    sync();
}

void Settings::remove(const QString& key)
{
    if (!m_settings->contains(key))
        return;
    m_settings->remove(key);
    sync();
}

void Settings::sync()
{
    keepPrivate(m_settings->fileName());
    m_settings->sync();
}

QString Settings::fileName() const { return m_settings->fileName(); }
