/*
 * Takes a snapshot of four environment variables and decides from it and the arguments alone, so
 * the decision itself reads no global state.
 */
#include "App/PlatformChoice.h"

PlatformChoice::Environment PlatformChoice::fromProcess()
{
    return {.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE"),
            .waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY"),
            .display = qEnvironmentVariable("DISPLAY"),
            .qpaPlatform = qEnvironmentVariable("QT_QPA_PLATFORM")};
}

QString PlatformChoice::choose(const Environment& environment, const QStringList& arguments)
{
    // Qt takes "-platform NAME" and "--platform NAME"; an empty QT_QPA_PLATFORM counts as unset.
    if (!environment.qpaPlatform.trimmed().isEmpty())
        return {};
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i] == u"-platform" || arguments[i] == u"--platform")
            return {};
    // Either sign of Wayland is enough. With sessionType "Wayland" and display ":0" the result is
    // "xcb"; with an empty display it is empty, as xcb needs an X server.
    const bool wayland = environment.sessionType.compare(u"wayland", Qt::CaseInsensitive) == 0 ||
                         !environment.waylandDisplay.isEmpty();
    if (!wayland || environment.display.isEmpty())
        return {};
    return QStringLiteral("xcb");
}
