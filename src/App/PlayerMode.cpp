#include "App/PlayerMode.h"

#include "Stream/PlayerChild.h"
#include "Stream/SharedFrames.h"

#include <QCoreApplication>

#include <cstdlib>

int runPlayer(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    PlayerChild child(UniqueFd(3), SharedFrames::open(4));
    // Nothing to keep or tidy once Vistrel has let go: mpv's shutdown would only wait for the
    // network. The system takes back the rest.
    QObject::connect(&child, &PlayerChild::finished, &app, [] { std::_Exit(0); });
    child.start();
    return app.exec();
}
