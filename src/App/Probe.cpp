/*
 * Runs one camera's stream from the command line and reports on stdout what the stream controller
 * does. Arguments become a ProbeOptions, or a UsageError that ends the run with status 2 before a
 * controller exists. The camera record is then either read from the user's settings or built from
 * the options, and goes to a StreamController whose signals are turned into printed lines.
 * Pictures are counted from three places: the controller's frames, a local camera's capture
 * session and a player becoming ready. Reaching the wanted count, a final failure, a termination
 * signal and the timeout all end in one `finish` step, which stops the controller, saves the
 * picture if asked and leaves the event loop.
 */
#include "App/Probe.h"

#include "App/CommandLine.h"
#include "App/TerminationSignals.h"
#include "Net/RequestFailure.h"

#include "Platform/MemoryKeychain.h"
#include "Platform/SecretServiceKeychain.h"
#include "Platform/Settings.h"
#include "Sources/CameraDevices.h"
#include "Sources/CameraSource.h"
#include "Sources/FFmpeg.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"
#include "Stream/CaptureSession.h"
#include "Stream/PlayerProcess.h"
#include "Stream/StreamController.h"
#include "Stream/StreamServices.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// What the command line asked for. `kind`, `entity` and `maxPixelSize` are optional so that an
// option left out stays distinct from one given; `cameraGiven` does the same for `camera`, whose
// text may be empty.
struct ProbeOptions {
    std::optional<SourceKind> kind;
    QString url;
    std::optional<QString> entity;
    QString deviceID;
    double interval = 2;
    int rotation = 0;
    QString tokenFile;
    std::optional<int> maxPixelSize;
    int frames = 1;
    double timeout = 30;
    QString save;
    QString camera;
    bool cameraGiven = false;
    QStringList recordOptions; // options that fill a camera record (not allowed with --camera)
};

// Thrown by parse() and its helpers, caught only around the parse() call in runProbe(), where the
// reason becomes the message on stderr.
struct UsageError {
    QString reason;
};

// Flushed after each line: stdout into a pipe or file is buffered in blocks, and a reader
// following the probe would otherwise see events late or all at once.
void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// The reason quotes what was typed: never a password or token of an address, always one line.
int usageError(const QString& reason)
{
    const QByteArray bytes =
        (QStringLiteral("vistrel --probe: ") + CommandLine::echoed(reason) + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    // Returned so that runProbe() can leave with `return usageError(...)`. When a picture cannot
    // be written, `finish` calls this for the message alone and ignores the status.
    return 2;
}

// toInt() fails on empty text, on trailing letters and on numbers too large for an int; zero and
// negative numbers convert, so the range is checked separately. "0", "-3" and "2x" are all
// refused.
int positiveInt(const QString& option, const QString& value)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 1)
        throw UsageError{option + QStringLiteral(" needs a whole number of at least 1, not \"") + value +
                         u'"'};
    return n;
}

// Every kind's raw value, as a choice among them: "device, mjpeg, … or ffmpeg".
QString kindChoices()
{
    QStringList kinds = SourceKinds::rawValues();
    const QString last = kinds.takeLast();
    return kinds.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

double number(const QString& option, const QString& value)
{
    bool ok = false;
    const double n = value.toDouble(&ok);
    if (!ok || !std::isfinite(n))
        throw UsageError{option + QStringLiteral(" needs a number, not \"") + value + u'"'};
    return n;
}

// Later options overwrite earlier ones of the same name. Whether the options fit together is
// checked only after the loop, so their order on the command line does not matter.
ProbeOptions parse(const QStringList& arguments)
{
    ProbeOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const auto [option, inlineValue] = CommandLine::option(arguments[i]);
        if (option == u"--probe")
            continue;
        // An option has to be in this list and in the chain below: missing here it is refused as
        // unknown, missing below its value is dropped silently.
        static const QStringList withValue{
            QStringLiteral("--kind"),           QStringLiteral("--url"),      QStringLiteral("--entity"),
            QStringLiteral("--device-id"),      QStringLiteral("--interval"), QStringLiteral("--token-file"),
            QStringLiteral("--max-pixel-size"), QStringLiteral("--frames"),   QStringLiteral("--timeout"),
            QStringLiteral("--save"),           QStringLiteral("--camera"),   QStringLiteral("--rotate")};
        if (!withValue.contains(option)) {
            // Refused with its own explanation instead of being called unknown; a token comes from
            // --token-file or the VISTREL_TOKEN variable.
            if (option == u"--token")
                throw UsageError{CommandLine::tokenRefusal()};
            throw UsageError{QStringLiteral("unknown option ") + option};
        }
        const auto given = CommandLine::value({option, inlineValue}, arguments, i);
        if (!given)
            throw UsageError{option + QStringLiteral(" needs a value")};
        const QString& value = *given;

        if (option == u"--kind") {
            options.kind = SourceKinds::fromRawValue(value);
            if (!options.kind)
                throw UsageError{QStringLiteral("unknown kind \"") + value + QStringLiteral("\" (use ") +
                                 kindChoices() + u')'};
        } else if (option == u"--url") {
            options.url = value;
        } else if (option == u"--entity") {
            options.entity = value;
        } else if (option == u"--device-id") {
            options.deviceID = value;
        } else if (option == u"--interval") {
            options.interval = number(option, value);
        } else if (option == u"--rotate") {
            bool ok = false;
            options.rotation = value.toInt(&ok);
            if (!ok || !CameraSource::usableRotation(options.rotation))
                throw UsageError{
                    QStringLiteral("--rotate needs 0, 90, 180 or 270 (degrees clockwise), not \"") + value +
                    u'"'};
        } else if (option == u"--token-file") {
            options.tokenFile = value;
        } else if (option == u"--max-pixel-size") {
            options.maxPixelSize = positiveInt(option, value);
        } else if (option == u"--frames") {
            options.frames = positiveInt(option, value);
        } else if (option == u"--timeout") {
            options.timeout = number(option, value);
            // The upper bound is 86400 * 7 = 604800 seconds, one week. In milliseconds that is
            // 604800000, which still fits a 32-bit int when the timer is set.
            if (options.timeout <= 0 || options.timeout > 86400 * 7)
                throw UsageError{QStringLiteral("--timeout needs a number of seconds above 0")};
        } else if (option == u"--save") {
            options.save = value;
        } else if (option == u"--camera") {
            options.camera = value;
            options.cameraGiven = true;
        }
        // The options named here concern the run and go with --camera; whatever is not named
        // counts as part of the camera record. A new option about the run must be added here, or
        // --camera will refuse it. For example, `--camera Door --rotate 90` records --rotate and
        // is turned down below.
        if (option != u"--frames" && option != u"--timeout" && option != u"--save" && option != u"--camera" &&
            option != u"--max-pixel-size")
            options.recordOptions.append(option);
    }
    if (options.cameraGiven) {
        if (!options.recordOptions.isEmpty())
            throw UsageError{
                options.recordOptions.first() +
                QStringLiteral(" cannot be combined with --camera (the camera's own settings are used)")};
    } else if (!options.kind) {
        throw UsageError{QStringLiteral("--kind KIND or --camera NAME-OR-ID is needed")};
    }
    return options;
}

// A Home Assistant stream's address as the server gave it, but for the path segment that is the
// stream's own access token, and the secrets any address may hold.
QString shownStreamAddress(const QUrl& url)
{
    static const QRegularExpression streamToken(QStringLiteral("(/api/hls/)[^/?#]+"));
    return redactAddresses(url.toString(QUrl::FullyEncoded).replace(streamToken, QStringLiteral("\\1***")));
}

} // namespace

int runProbe(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("vistrel"));
    QCoreApplication::setApplicationName(QStringLiteral("vistrel"));

    ProbeOptions options;
    try {
        options = parse(QCoreApplication::arguments());
    } catch (const UsageError& error) {
        return usageError(error.reason);
    }

    // A throw-away settings scope: the probe never writes the user's settings.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        return usageError(QStringLiteral("cannot create a temporary folder"));
    Settings settings(scratch.filePath(QStringLiteral("probe.conf")));
    Keychain memoryKeychain(std::make_shared<MemoryKeychain>());
    std::unique_ptr<Keychain> userKeychain;
    // Points at whichever keychain this run uses. Both possible targets are declared before the
    // controller, so they are destroyed after it.
    const Keychain* keychain = &memoryKeychain;

    CameraSource camera;
    if (options.cameraGiven) {
        const Settings user{Settings::UserFile()};
        const auto sources = SourceStore::decode(user.value(SettingsKey::sources).toByteArray());
        // Settings without a camera list, or with one that cannot be decoded, are treated as an
        // empty list and end in the "no configured camera" message.
        const std::optional<CameraSource> found =
            SourceStore::named(sources.value_or(QList<CameraSource>()), options.camera);
        if (!found)
            return usageError(QStringLiteral("no configured camera is named or has the id \"") +
                              options.camera + u'"');
        camera = *found;
        // Read only: the user's token store is read, never written, and the saved aspect ratio
        // is copied into the throw-away scope.
        userKeychain = std::make_unique<Keychain>(std::make_shared<SecretServiceKeychain>());
        keychain = userKeychain.get();
        const QString aspectKey = SettingsKey::aspect(canonicalText(camera.id));
        if (user.contains(aspectKey))
            settings.setValue(aspectKey, user.value(aspectKey));
    } else {
        // The id is new for each run. It matters only as the key under which the token is stored
        // below, which must be the same canonicalText(camera.id).
        camera.id = QUuid::createUuid();
        camera.name = QStringLiteral("Probe");
        camera.kind = *options.kind;
        camera.url = options.url;
        camera.deviceID = options.deviceID;
        camera.entity = options.entity;
        camera.interval = options.interval;
        camera.rotation = options.rotation;
        QString token;
        // A token file takes precedence: once one is named, the environment variable is not
        // consulted, even if the file is empty. At most 64 KiB are read, and trimming removes the
        // line end that editors leave.
        if (!options.tokenFile.isEmpty()) {
            QFile file(options.tokenFile);
            if (!file.open(QIODevice::ReadOnly))
                return usageError(QStringLiteral("cannot read the token file ") + options.tokenFile +
                                  QStringLiteral(": ") + file.errorString());
            token = QString::fromUtf8(file.read(64 * 1024)).trimmed();
        } else {
            token = qEnvironmentVariable("VISTREL_TOKEN").trimmed();
        }
        if (!token.isEmpty())
            memoryKeychain.set(token, canonicalText(camera.id));
    }

    // /proc/self/exe is the running program itself, so player children are started from the same
    // executable, whatever its path.
    StreamServices services{.devices = CameraDevices::qtMultimedia(),
                            .ffmpegCandidates = FFmpeg::candidates(),
                            .playerProgram = QStringLiteral("/proc/self/exe")};
    StreamController controller(settings, *keychain, services);
    controller.setMaxPixelSize(options.maxPixelSize);

    int delivered = 0;
    QImage last;
    bool finishing = false;
    // The single way out of the event loop. Several causes can arrive together, such as the last
    // picture and the timeout; the first one sets the exit status and later calls return at once.
    const auto finish = [&](int code) {
        if (finishing)
            return;
        finishing = true;
        // `code` is captured by value because requestPicture() may call this after `finish` has
        // returned, when its parameter no longer exists. The rest are locals of runProbe(), which
        // outlive the event loop.
        const auto end = [&, code](const QImage& picture) {
            controller.stop();
            // The format is PNG whatever the file name ends in. A null picture writes nothing and
            // leaves the status alone; a failed write turns 0 into 1, while a status that is
            // already 1 stays.
            if (!options.save.isEmpty() && !picture.isNull() && !picture.save(options.save, "PNG")) {
                usageError(QStringLiteral("cannot write ") + options.save);
                QCoreApplication::exit(code == 0 ? 1 : code);
                return;
            }
            QCoreApplication::exit(code);
        };
        // A player's pictures are its own: the one to save is asked of it, at the video's size.
        if (!options.save.isEmpty() && last.isNull() && controller.playerReady() && controller.hasPicture())
            controller.requestPicture(end);
        else
            end(last);
    };
    // Finishing is put off to the next turn of the event loop, so that the controller is not
    // stopped from inside one of its own signals. With --frames 3 the third call schedules it; a
    // fourth before then schedules it again, which `finishing` makes harmless.
    const auto counted = [&] {
        if (++delivered >= options.frames)
            QTimer::singleShot(0, &controller, [&] { finish(0); });
    };

    QObject::connect(&controller, &StreamController::statusChanged, &controller, [&] {
        const StreamStatus& status = controller.status();
        switch (status.kind) {
        case StreamStatus::Kind::Idle: printLine(QStringLiteral("status idle")); break;
        case StreamStatus::Kind::Connecting: printLine(QStringLiteral("status connecting")); break;
        case StreamStatus::Kind::Live: printLine(QStringLiteral("status live")); break;
        case StreamStatus::Kind::Failed:
            printLine(QStringLiteral("status failed: ") + redactAddresses(status.message));
            // Nothing will change by itself any more: say so now rather than at the timeout.
            QTimer::singleShot(0, &controller, [&] {
                // Asked one turn later, once the controller is done with the change it was
                // reporting. If the failure is not final, the probe keeps running and waits for
                // another attempt or the timeout.
                if (controller.failureIsFinal())
                    finish(1);
            });
            break;
        }
    });
    // Null frames are neither printed nor counted. `last` is set before counting, so the picture
    // that completes the count is the one saved.
    const auto received = [&](const QImage& frame) {
        if (frame.isNull() || finishing)
            return;
        last = frame;
        printLine(QStringLiteral("frame %1x%2").arg(frame.width()).arg(frame.height()));
        counted();
    };
    QObject::connect(&controller, &StreamController::frameChanged, &controller,
                     [&] { received(controller.frame()); });
    // A local camera's pictures come from its session, as they do for the views.
    QPointer<CaptureSession> watched;
    QObject::connect(&controller, &StreamController::videoOutputChanged, &controller, [&] {
        CaptureSession* session = controller.videoOutput().capture();
        // The signal may come again with the same session; a second connection would count its
        // pictures twice. Being a QPointer, `watched` turns null when the session is deleted, so a
        // new session at the same address is still recognised as new.
        if (session && session != watched) {
            watched = session;
            QObject::connect(session, &CaptureSession::pictureArrived, &controller,
                             [&, session] { received(session->picture()); });
        }
    });
    // Once when the picture stops changing, and once when a new one ends that.
    QObject::connect(&controller, &StreamController::staleChanged, &controller, [&] {
        if (finishing)
            return;
        // Leaving the stale state prints "fresh" only if the stream is live and has a frame; if it
        // ended because the stream stopped or failed, the status line tells that.
        if (controller.isStale())
            printLine(QStringLiteral("stale"));
        else if (controller.status().kind == StreamStatus::Kind::Live && !controller.frame().isNull())
            printLine(QStringLiteral("fresh"));
    });
    QObject::connect(&controller, &StreamController::aspectChanged, &controller, [&] {
        // Always four decimals: 16:9 is printed as "aspect 1.7778".
        printLine(QStringLiteral("aspect ") + QString::number(controller.aspect(), 'f', 4));
    });
    // A ready player counts as one picture: the video's, turned as a view shows it.
    QObject::connect(&controller, &StreamController::playerReadyChanged, &controller, [&] {
        if (controller.playerReady() && !finishing) {
            printLine(QStringLiteral("player ready"));
            const PlayerProcess* player = controller.videoOutput().player();
            // Without a known video size the frame line is left out, but the ready player still
            // counts. `last` is not set here, which is why `finish` asks the player for the
            // picture to save.
            if (const QSize size = controller.turn().turned(player ? player->videoSize() : QSize());
                !size.isEmpty())
                printLine(QStringLiteral("frame %1x%2").arg(size.width()).arg(size.height()));
            counted();
        }
    });
    QObject::connect(&controller, &StreamController::hlsURLChanged, &controller, [&] {
        if (const auto url = controller.hlsURL())
            printLine(QStringLiteral("hls ") + shownStreamAddress(*url));
    });

    // SIGINT and SIGTERM end the probe through the event loop.
    TerminationSignals terminations;
    QObject::connect(&terminations, &TerminationSignals::received, &controller, [&] { finish(1); });

    // Runs from before the start, so connecting counts towards the timeout. Fractions of a second
    // are kept: 2.5 becomes 2500 ms.
    QTimer::singleShot(std::chrono::milliseconds(std::llround(options.timeout * 1000)), &controller,
                       [&] { finish(1); });
    // Started only after the connections above are made, so that a signal emitted during start()
    // is printed too.
    controller.start(camera);
    const int code = app.exec();

    // Let cancelled connections wind down before their objects go away with the process.
    services.workers.waitForAll(std::chrono::seconds(2));
    // The event loop has ended, so objects waiting in deleteLater() would not be deleted any more;
    // this delivers their deletions while the application object still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
