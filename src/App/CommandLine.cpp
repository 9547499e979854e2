#include "App/CommandLine.h"

#include "Net/RequestFailure.h"
#include "Sources/SourceKind.h"
#include "Sources/SourceStore.h"

CommandLine CommandLine::parse(const QStringList& arguments)
{
    CommandLine line;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--help" || argument == u"-h")
            line.help = true;
        else if (argument == u"--version")
            line.version = true;
        else if (argument == u"--open")
            line.open = true;
        else if (argument == u"--settings")
            line.settings = true;
        else if (argument == u"--probe")
            line.probe = true;
        else if (argument == u"--import" || argument.startsWith(u"--import="))
            line.import = true;
        else if (argument == u"--pin" && i + 1 < arguments.size())
            line.pins.append(arguments[++i]);
        else if (argument.startsWith(u"--pin=") && argument.size() > 6)
            line.pins.append(argument.mid(6));
        else if (argument == u"--pin" || argument == u"--pin=")
            line.pinWithoutName = true;
        else
            line.unknown.append(argument);
    }
    return line;
}

QString CommandLine::usage()
{
    // %1: the kinds as the kind table has them, so that a new kind is listed by itself.
    const QString text = QStringLiteral(
        "Usage: vistrel [--open] [--settings] [--pin NAME-OR-ID]…\n"
        "       vistrel --probe --kind KIND [--url TEXT] [--entity TEXT] [--device-id TEXT] [--interval "
        "SECONDS] [--rotate DEGREES]\n"
        "                       [--token-file PATH] [--max-pixel-size N] [--frames N] [--timeout SECONDS] "
        "[--save PATH]\n"
        "       vistrel --probe --camera NAME-OR-ID [--frames N] [--timeout SECONDS] [--save PATH]\n"
        "       vistrel --import ADDRESS [--from homeassistant|go2rtc|frigate|moonraker] [--token-file "
        "PATH]\n"
        "                        [--dry-run]\n"
        "\n"
        "Keeps your cameras one click away in the system tray.\n"
        "\n"
        "  --open        show the camera popover half a second after launch\n"
        "  --settings    open the settings window half a second after launch\n"
        "  --pin CAMERA  keep the camera (its name or id) in a small window on top of the others\n"
        "  --probe       run one camera without any window and print what happens, one line per event\n"
        "                (KIND: %1; the token comes from\n"
        "                --token-file or the VISTREL_TOKEN environment variable)\n"
        "  --import      add the cameras of a Home Assistant, go2rtc, Frigate or Moonraker server, one\n"
        "                line per camera (--dry-run: only say what would be added); a Home Assistant\n"
        "                token comes from --token-file or VISTREL_TOKEN\n"
        "  --version     print the version\n"
        "  -h, --help    show this help\n");
    return text.arg(SourceKinds::rawValues().join(QStringLiteral(", ")));
}

std::variant<QList<QUuid>, QString> CommandLine::pinnedCameras(const QList<CameraSource>& cameras) const
{
    if (pinWithoutName)
        return QStringLiteral("vistrel: --pin needs the name or id of a camera");
    QList<QUuid> ids;
    for (const QString& name : pins) {
        const std::optional<CameraSource> camera = SourceStore::named(cameras, name);
        if (!camera)
            return QStringLiteral("vistrel: no camera is named \"%1\"").arg(echoed(name));
        if (!ids.contains(camera->id))
            ids.append(camera->id);
    }
    return ids;
}

QString CommandLine::echoed(const QString& argument)
{
    QString shown;
    for (const QChar c : redactAddresses(argument)) {
        if (c == u'\n')
            shown += QStringLiteral("\\n");
        else if (c == u'\t')
            shown += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
                 c.category() == QChar::Separator_Paragraph)
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString CommandLine::ignoredWarning() const
{
    if (unknown.isEmpty())
        return {};
    QStringList shown;
    for (const QString& argument : unknown)
        shown.append(echoed(argument));
    return QStringLiteral("vistrel: ignoring unknown arguments: ") + shown.join(u' ');
}

CommandLine::Option CommandLine::option(const QString& argument)
{
    if (const qsizetype eq = argument.indexOf(u'='); argument.startsWith(u"--") && eq > 2)
        return {argument.left(eq), argument.mid(eq + 1)};
    return {argument, std::nullopt};
}

std::optional<QString> CommandLine::value(const Option& option, const QStringList& arguments, qsizetype& i)
{
    if (option.inlineValue)
        return option.inlineValue;
    if (i + 1 >= arguments.size())
        return std::nullopt;
    return arguments[++i];
}

QString CommandLine::tokenRefusal()
{
    return QStringLiteral(
        "a token is never taken from the command line: use --token-file PATH or VISTREL_TOKEN");
}
