#pragma once

#include <QStringList>

// What the user asked for on the command line of the application (not the probe's options).
struct CommandLine {
    bool help = false;
    bool open = false;     // show the popover shortly after launch
    bool settings = false; // open the settings window shortly after launch
    bool probe = false;    // run one camera headless (see Probe.h)
    QStringList unknown;

    static CommandLine parse(const QStringList& arguments);
    static QString usage();

    // An argument as it may be shown: no user information or token of an address, and on one line.
    static QString echoed(const QString& argument);
};
