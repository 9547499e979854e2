#pragma once

// How a failing QCOMPARE prints the values of the views' own types (see ComparedTypes.h), for the
// tests of the views: the popover's and the settings window's fixtures include it.

#include "ComparedTypes.h"

#include "Views/Common/VideoContent.h"
#include "Views/Settings/SettingsPage.h"

namespace QTest {

template <>
inline char* toString(const VideoContent::Shown& shown)
{
    switch (shown) {
    case VideoContent::Shown::Nothing: return qstrdup("nothing");
    case VideoContent::Shown::Capture: return qstrdup("capture");
    case VideoContent::Shown::Player: return qstrdup("player");
    case VideoContent::Shown::Picture: return qstrdup("picture");
    case VideoContent::Shown::LastPicture: return qstrdup("last picture");
    }
    return qstrdup("unknown content");
}

template <>
inline char* toString(const SettingsPage& page)
{
    if (page.kind == SettingsPage::Kind::General)
        return qstrdup("general");
    return ComparedTypes::text(QStringLiteral("camera(%1)").arg(canonicalText(page.id)));
}

template <>
inline char* toString(const std::optional<SettingsPage>& page)
{
    return ComparedTypes::optional(page);
}

} // namespace QTest
