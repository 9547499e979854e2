/*
 * Treats one desktop entry file as the whole login setting. Nothing is cached: isEnabled() reads
 * the file anew on each call, so edits by other programs show up. registerItem() replaces the file
 * in one step and unregisterItem() deletes it; both return an empty optional for success.
 */
#include "Platform/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Quotes a path for the Exec key of a desktop entry.
QString execArgument(const QString& path)
{
    QString quoted = path;
    // Two layers are undone on reading: the entry's string escapes, then the quoting inside Exec.
    // So a$b is written as a\\$b, read first as a\$b and then as a$b. Backslashes go first, or the
    // ones added for the other characters would be multiplied again.
    quoted.replace(u'\\', QStringLiteral("\\\\\\\\"))
        .replace(u'"', QStringLiteral("\\\\\""))
        .replace(u'`', QStringLiteral("\\\\`"))
        .replace(u'$', QStringLiteral("\\\\$"));
    // A single % starts a field code in Exec, so a literal one is doubled.
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

} // namespace

LoginItem::LoginItem(QString autostartFolder, QString executable)
    : m_folder(std::move(autostartFolder))
    , m_executable(std::move(executable))
{
}

QString LoginItem::filePath() const { return m_folder + u'/' + kFileName; }

bool LoginItem::isEnabled() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inEntry = false;
    // A desktop entry is small; anything longer is not ours and its first lines decide.
    for (int lines = 0; lines < 1000 && !file.atEnd(); ++lines) {
        // The length cap cuts an overlong line into pieces that each count towards the 1000, which
        // bounds the work on a huge file.
        const QByteArray line = file.readLine(4096).trimmed();
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        // Autostart readers treat Hidden=true as if the entry were deleted, so a file can exist
        // and still mean off.
        if (line.left(equals).trimmed() == "Hidden" && line.mid(equals + 1).trimmed() == "true")
            return false;
    }
    return true;
}

std::optional<QString> LoginItem::registerItem() const
{
    // A line break would end the Exec line and let the rest of the path be read as further keys.
    if (m_executable.contains(u'\n') || m_executable.contains(u'\r'))
        return QStringLiteral("Vistrel's program path cannot be written into an autostart entry.");
    if (!QDir().mkpath(m_folder))
        return QStringLiteral("The folder %1 could not be created.").arg(QDir::toNativeSeparators(m_folder));
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return QStringLiteral("Vistrel could not be added to the programs that open at login: %1")
            .arg(file.errorString());
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Vistrel\n"
                                         "Comment=Your cameras one click away in the tray\n"
                                         "Exec=%1\n"
                                         "Icon=app.vistrel.Vistrel\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(execArgument(m_executable));
    file.write(entry.toUtf8());
    // QSaveFile remembers a failed write, so checking commit() covers the write above too; on
    // failure the earlier entry stays in place.
    if (!file.commit())
        return QStringLiteral("Vistrel could not be added to the programs that open at login: %1")
            .arg(file.errorString());
    return std::nullopt;
}

std::optional<QString> LoginItem::unregisterItem() const
{
    QFile file(filePath());
    // exists() follows links and is false for a dangling one, so the link test is needed to get
    // that removed as well.
    if (!QFileInfo::exists(filePath()) && !QFileInfo(filePath()).isSymLink())
        return std::nullopt;
    if (!file.remove())
        return QStringLiteral("Vistrel could not be removed from the programs that open at login: %1")
            .arg(file.errorString());
    return std::nullopt;
}
