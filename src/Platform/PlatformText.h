#pragma once

#include <QString>

// The few interface texts that name things only macOS has. One table, two columns;
// the column is chosen at compile time for the platform being built.
enum class PlatformText {
    CameraOnThisComputer, // label of the local camera kind
    DeviceHelp,           // help footnote of the local camera kind
    FFmpegNotFound,       // transport failure when ffmpeg is missing
    FFmpegNotInstalled,   // source editor warning
    NoCameraAccess,       // capture permission denied
    OpenLargeInBrowser,   // tile context menu
    OpenInBrowser,        // bottom bar tooltip
    TileTooltip,          // "%1: click to enlarge, right-click for browser"
    BrowserSymbol,        // symbol name of the browser button
};

QString platformText(PlatformText id);
