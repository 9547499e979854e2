#pragma once

#include <QColor>
#include <QFlags>
#include <QString>
#include <QStringList>

// The parts of a camera's connection that the camera editor asks for.
enum class KindField {
    Address = 1 << 0,  // the address line, with its prompt and hint
    Token = 1 << 1,    // the token field
    Entity = 1 << 2,   // the picker of the Home Assistant server's cameras
    Device = 1 << 3,   // the picker of the computer's capture devices
    Interval = 1 << 4, // the time between two pictures
};
Q_DECLARE_FLAGS(KindFields, KindField)
Q_DECLARE_OPERATORS_FOR_FLAGS(KindFields)

// What the short line under a camera's name in the settings list shows.
enum class SubtitleRule {
    DeviceName, // the capture device as the system names it
    Entity,     // the chosen Home Assistant camera
    Host,       // the address's host and port, else the kind's label
};

// Which address the web browser is handed for a camera.
enum class BrowserHandOff {
    None,          // nothing a browser can show
    Address,       // the camera's own web address
    HomeAssistant, // a stream the server makes for the camera when asked
};

// What the application knows of a camera kind, apart from how its pictures arrive (that is
// its transport's business). SourceKinds::facts holds one of these for every kind.
struct KindFacts {
    QString rawValue;      // the kind in the settings file and in the probe's --kind
    QString label;         // the kind's name for the user
    QString symbol;        // the symbol drawn for the kind (see the symbol table of the UI library)
    QColor color;          // the kind badge's colour
    KindFields fields;     // what the camera editor asks for
    QString addressPrompt; // the address field's placeholder
    QString addressHint;   // shown while the address lacks a scheme
    bool pathIsAddress;    // an absolute file path is an address too, scheme or not
    QStringList schemes;   // the address schemes the kind reads, in lower case (none: no address)
    QString tokenPrompt;   // the token field's placeholder
    QString help;          // the camera editor's footnote; may hold line breaks
    bool needsFFmpeg;      // the camera editor warns while no ffmpeg is installed
    SubtitleRule subtitle;
    BrowserHandOff browser;
    QString newName; // the name of a camera just added
    bool mirrored;   // whether a camera just added is mirrored
};
