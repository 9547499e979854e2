#pragma once

#include "Sources/CameraSource.h"

#include <QList>
#include <QStringList>
#include <QUuid>

#include <variant>

#include <optional>

// What the user asked for on the command line of the application (not the probe's options).
// The options are found anywhere among the arguments; anything else is only noted, since
// desktops and Qt add arguments of their own (a session to restore, a launcher's file).
struct CommandLine {
    bool help = false;
    bool version = false;  // print the version and leave
    bool open = false;     // show the popover shortly after launch
    bool settings = false; // open the settings window shortly after launch
    bool probe = false;    // run one camera headless (see Probe.h)
    bool import = false;   // import a server's cameras, headless (see ImportRun.h)
    QStringList pins;      // cameras to pin, by name or id ("--pin NAME" or "--pin=NAME")
    bool pinWithoutName = false;
    QStringList unknown;

    static CommandLine parse(const QStringList& arguments);
    static QString usage();

    // The cameras `pins` names, found in the stored camera list; else the line that says which
    // name is unknown.
    std::variant<QList<QUuid>, QString> pinnedCameras(const QList<CameraSource>& cameras) const;

    // One line naming the unknown arguments, with addresses redacted and control characters
    // escaped; empty when there are none.
    QString ignoredWarning() const;
    // An argument as it may be shown: no user information or token of an address, and on one line.
    static QString echoed(const QString& argument);

    // One option of a headless mode's arguments (the probe's, the import's): "--name VALUE" or
    // "--name=VALUE".
    struct Option {
        QString name;
        std::optional<QString> inlineValue;
    };
    static Option option(const QString& argument);
    // The option's value: its own, else the argument after it (and `i` moves on to that one);
    // none when there is neither.
    static std::optional<QString> value(const Option& option, const QStringList& arguments, qsizetype& i);
    // Why a headless mode takes no --token.
    static QString tokenRefusal();
};
