#include "App/AppDelegate.h"
#include "App/CommandLine.h"
#include "App/ImportRun.h"
#include "App/PlatformChoice.h"
#include "App/PlayerMode.h"
#include "App/Probe.h"
#include "App/SingleInstance.h"
#include "App/TerminationSignals.h"
#include "Import/ImportCommand.h"
#include "Platform/SecretServiceKeychain.h"
#include "Platform/Settings.h"
#include "Platform/UI/Symbols.h"
#include "Platform/UI/SystemDesktop.h"
#include "Sources/CameraDevices.h"
#include "Sources/FFmpeg.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"
#include "Stream/StreamServices.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char* argv[])
{
    // A player child of a running Vistrel: nothing of the application's (no window, no settings).
    if (argc == 2 && std::strcmp(argv[1], "--player") == 0)
        return runPlayer(argc, argv);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine line = CommandLine::parse(arguments);

    if (line.help) {
        QTextStream(stdout) << CommandLine::usage();
        return 0;
    }
    if (line.version) {
        QTextStream(stdout) << "vistrel " << VISTREL_VERSION << '\n';
        return 0;
    }
    if (line.probe)
        return runProbe(argc, argv); // headless: before any QApplication exists
    if (line.import)
        return runImport(argc, argv); // headless too; hands the import to a running Vistrel
    // The cameras to pin, found by name in the stored list before anything starts: a name that
    // is not there is the user's mistake, said at once.
    QList<QUuid> pins;
    if (!line.pins.isEmpty() || line.pinWithoutName) {
        const Settings stored{Settings::UserFile()};
        const auto cameras = SourceStore::decode(stored.value(SettingsKey::sources).toByteArray());
        const auto found = line.pinnedCameras(cameras.value_or(QList<CameraSource>()));
        if (const auto* unknown = std::get_if<QString>(&found)) {
            QTextStream(stderr) << *unknown << '\n';
            return 2;
        }
        pins = std::get<QList<QUuid>>(found);
        // Handed over by id: the name may be long, or shared by two cameras.
        for (const QUuid& id : pins)
            arguments.append(SingleInstance::pinArgument(id));
    }
    // A Wayland session runs Vistrel through XWayland (see PlatformChoice), asked for as an option
    // of the application's own: an environment variable would reach every program it starts.
    std::vector<char*> qtArguments(argv, argv + argc);
    QByteArray platformOption = "-platform";
    QByteArray platform = PlatformChoice::choose(PlatformChoice::fromProcess(), arguments).toLatin1();
    if (!platform.isEmpty()) {
        qtArguments.push_back(platformOption.data());
        qtArguments.push_back(platform.data());
    }
    qtArguments.push_back(nullptr);
    int qtArgc = int(qtArguments.size()) - 1;
    QApplication app(qtArgc, qtArguments.data());
    // Qt has taken its own options (-platform, -style, -session …) by now; anything else that is
    // not ours is only noted.
    if (const QString warning = CommandLine::parse(QCoreApplication::arguments()).ignoredWarning();
        !warning.isEmpty())
        QTextStream(stderr) << warning << '\n';
    QApplication::setOrganizationName(QStringLiteral("vistrel"));
    QApplication::setApplicationName(QStringLiteral("vistrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setDesktopFileName(QStringLiteral("app.vistrel.Vistrel"));
    QApplication::setWindowIcon(Symbols::appIcon());

    // One Vistrel per user: a second launch passes its wish on and leaves.
    const QString socketPath = SingleInstance::defaultPath();
    SingleInstance instance;
    if (socketPath.isEmpty()) {
        QTextStream(stderr) << "vistrel: no private folder for the single-instance socket; other launches "
                               "start their own Vistrel\n";
    } else {
        if (SingleInstance::handOver(socketPath, arguments))
            return 0;
        if (!instance.listen(socketPath) && SingleInstance::handOver(socketPath, arguments))
            return 0;
    }

    // SIGTERM and SIGINT end the event loop normally, whatever window is open, so every camera
    // (and any ffmpeg child) is stopped on the way out.
    TerminationSignals terminations;
    QObject::connect(&terminations, &TerminationSignals::received, &app, [] { QCoreApplication::exit(0); });

    // The user's settings, token store and camera list, the stream engine's services, the desktop
    // and the login item, handed to everything that needs them.
    Settings settings{Settings::UserFile()};
    const Keychain keychain(std::make_shared<SecretServiceKeychain>());
    StreamServices services{.devices = CameraDevices::qtMultimedia(),
                            .ffmpegCandidates = FFmpeg::candidates(),
                            .playerProgram = QStringLiteral("/proc/self/exe")};
    SourceStore store(settings, keychain);
    SystemDesktop desktop;
    const QString autostart = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                              QStringLiteral("/autostart");
    AppDelegate delegate(store, settings, keychain, services, desktop,
                         LoginItem(autostart, QCoreApplication::applicationFilePath()));
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &delegate, &AppDelegate::handleArguments);
    // `vistrel --import` while Vistrel runs: the import changes this process's camera list.
    QObject::connect(&instance, &SingleInstance::importRequested, &delegate,
                     [&](const ImportCommand::Request& request, const SingleInstance::ImportAnswer& answer) {
                         auto* command = new ImportCommand(store, keychain, services.network,
                                                           services.durations, &delegate);
                         command->run(request, [command, answer](const ImportCommand::Outcome& outcome) {
                             answer(outcome);
                             command->deleteLater();
                         });
                     });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::terminate);
    // Not QCoreApplication::quit(): that first asks every window to close and gives up when one
    // refuses, so whether Vistrel ended would depend on what is open.
    QObject::connect(&delegate, &AppDelegate::quitRequested, &app, [] { QCoreApplication::exit(0); });
    delegate.launch(line.open, line.settings, pins);
    const int code = app.exec();
    // Controllers let go now; the services then wait for their workers and players winding down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
