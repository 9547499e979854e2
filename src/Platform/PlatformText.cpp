/*
 * Turns a PlatformText value into the wording for the platform the program was built for. The
 * value itself is the row number in a constant table, so the rows must keep the order of the enum:
 * a text added to one needs its partner at the same place in the other.
 */
#include "Platform/PlatformText.h"

#include <QtGlobal>

#include <array>

namespace {

struct Row {
    const char16_t* mac;
    const char16_t* other;
};

// Indexed by PlatformText.
constexpr std::array<Row, 9> kTable{{
    {u"Camera on this Mac", u"Camera on this computer"},
    {u"Built-in or USB camera. An iPhone connected as a Continuity Camera shows up here too. "
     u"\"Default\" uses the camera the system picks.",
     u"Built-in or USB camera. \"Default\" uses the camera the system picks."},
    {u"ffmpeg was not found. Install it with: brew install ffmpeg",
     u"ffmpeg was not found. Install it with your package manager (for example: sudo apt install ffmpeg)."},
    {u"ffmpeg is not installed: brew install ffmpeg",
     u"ffmpeg is not installed: install it with your package manager"},
    {u"No camera access. Allow Vistrel in System Settings \u203A Privacy & Security \u203A Camera.",
     u"No camera access. Check that your user may use the camera (on most systems: the video group)."},
    {u"Open large in Safari", u"Open large in browser"},
    {u"Open in Safari", u"Open in Browser"},
    {u"%1: click to enlarge, right-click for Safari", u"%1: click to enlarge, right-click for browser"},
    {u"safari", u"globe"},
}};

#ifdef Q_OS_MACOS
constexpr bool kMac = true;
#else
constexpr bool kMac = false;
#endif

} // namespace

QString platformText(PlatformText id)
{
    // OpenInBrowser has the value 6 and so reads the seventh row. A value past the last row makes
    // at() throw std::out_of_range.
    const Row& row = kTable.at(static_cast<size_t>(id));
    return QString::fromUtf16(kMac ? row.mac : row.other);
}
