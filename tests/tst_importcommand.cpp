// `vistrel --import` as a user runs it: the real binary against local servers that answer as Home
// Assistant, go2rtc, Frigate and Moonraker do; its lines, exit statuses and what it changes; a
// locked keyring; and the import handed to a Vistrel that runs.

#include "ImportFixtures.h"
#include "ImportServer.h"
#include "LaunchedVistrel.h"
#include "ProcessRun.h"
#include "TestCameras.h"
#include "TraySession.h"

#include "Platform/SecretServiceKeychain.h"
#include "Platform/Settings.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QJsonDocument>
#include <QTcpServer>
#include <QtTest>

namespace {

struct Run {
    int exitCode = -1;
    QStringList out;
    QStringList err;
};

Run vistrel(const QStringList& arguments, const QProcessEnvironment& environment)
{
    const ProcessRun run =
        ProcessRun::of(qEnvironmentVariable("VISTREL_BINARY"), arguments, environment, 90000);
    return {run.exitCode, run.outLines(), run.errLines()};
}

// A user of the command's own: home, settings and runtime folder (where no Vistrel runs), on the
// test's session bus and its keyring.
struct User {
    QTemporaryDir home;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"VISTREL_TOKEN"_qs);
        environment.insert(u"HOME"_qs, home.path());
        environment.insert(u"XDG_CONFIG_HOME"_qs, home.filePath(u"config"_qs));
        QDir().mkpath(home.filePath(u"run"_qs));
        QFile::setPermissions(home.filePath(u"run"_qs),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(u"XDG_RUNTIME_DIR"_qs, home.filePath(u"run"_qs));
        return environment;
    }
    QString settingsPath() const { return home.filePath(u"config/vistrel/vistrel.conf"_qs); }
    QByteArray settingsFile() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void store(const QList<CameraSource>& cameras) const
    {
        Settings(settingsPath()).setValue(SettingsKey::sources, *SourceStore::encode(cameras));
    }
    QString tokenFile(const QString& token) const
    {
        QFile file(home.filePath(u"token"_qs));
        file.open(QIODevice::WriteOnly);
        file.write(token.toUtf8() + "\n");
        return file.fileName();
    }
};

QList<CameraSource> camerasIn(const QString& settingsPath)
{
    const Settings settings(settingsPath);
    return SourceStore::decode(settings.value(SettingsKey::sources).toByteArray())
        .value_or(QList<CameraSource>());
}

// "NAME<TAB>KIND" of each camera line, and what happened to it.
QStringList namesAndKinds(const QStringList& lines, const QString& what)
{
    QStringList result;
    for (const QString& line : lines) {
        const QStringList fields = line.split(u'\t');
        if (fields.first() == what && fields.size() == 4)
            result << fields[1] + u'\t' + fields[2];
    }
    return result;
}

QJsonObject config(const char* text) { return QJsonDocument::fromJson(text).object(); }

// gnome-keyring on a session's bus, with a login keyring of its own unlocked with a throw-away
// password; ends with the test.
class SessionKeyring {
public:
    explicit SessionKeyring(const TraySession& session)
        : m_session(session)
    {
    }
    ~SessionKeyring()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
        QDBusConnection::disconnectFromBus(m_name);
    }

    bool start()
    {
        QProcessEnvironment base;
        base.insert(u"PATH"_qs, qEnvironmentVariable("PATH"));
        base.insert(u"HOME"_qs, m_data.path());
        base.insert(u"XDG_DATA_HOME"_qs, m_data.filePath(u"data"_qs));
        base.insert(u"XDG_RUNTIME_DIR"_qs, m_data.path());
        m_daemon.setProcessEnvironment(m_session.environment(base));
        m_daemon.setStandardOutputFile(QProcess::nullDevice());
        m_daemon.start(u"gnome-keyring-daemon"_qs,
                       {u"--foreground"_qs, u"--unlock"_qs, u"--components=secrets"_qs});
        if (!m_daemon.waitForStarted(5000))
            return false;
        m_daemon.write("throwaway");
        m_daemon.closeWriteChannel();
        m_bus = QDBusConnection::connectToBus(m_session.busAddress(), m_name);
        return QTest::qWaitFor([this] { return !defaultCollection().isEmpty(); }, 15000);
    }

    bool lock()
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_qs, u"/org/freedesktop/secrets"_qs,
                                           u"org.freedesktop.Secret.Service"_qs, u"Lock"_qs);
        call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(defaultCollection())});
        return m_bus.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }

    // The token stored for a camera, as other programs read it.
    QString token(const QUuid& id) const
    {
        QProcess lookup;
        lookup.setProcessEnvironment(m_session.environment());
        lookup.start(u"secret-tool"_qs,
                     {u"lookup"_qs, u"service"_qs, Keychain::kService, u"account"_qs, canonicalText(id)});
        lookup.waitForFinished(10000);
        return QString::fromUtf8(lookup.readAllStandardOutput());
    }

private:
    QString defaultCollection()
    {
        if (!m_bus.isConnected())
            return {};
        QDBusMessage call =
            QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_qs, u"/org/freedesktop/secrets"_qs,
                                           u"org.freedesktop.Secret.Service"_qs, u"ReadAlias"_qs);
        call << u"default"_qs;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        const QString path = reply.arguments().value(0).value<QDBusObjectPath>().path();
        return path == u"/" ? QString() : path;
    }

    const TraySession& m_session;
    QTemporaryDir m_data;
    QProcess m_daemon;
    const QString m_name = u"keyring-of-the-test"_qs;
    QDBusConnection m_bus{QString()};
};

} // namespace

class TestImportCommand : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QFileInfo(qEnvironmentVariable("VISTREL_BINARY")).isExecutable()); }

    // Each server from the command line: a line per camera, the file changed as the settings
    // window would change it (after the cameras there), a Home Assistant token in the keychain
    // for each camera; a second run finds them all present and changes nothing.
    void eachServer_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QStringList>("added");
        QTest::newRow("Home Assistant")
            << QByteArray(kHomeAssistant) << u"127.0.0.1"_qs << u"secret-token"_qs
            << QStringList{u"camera.garage\thomeassistant"_qs, u"Front door\thomeassistant"_qs};
        QByteArray go2rtc = kGo2rtc;
        go2rtc.replace("{\"server\": \"go2rtc\",", "{\"server\": \"go2rtc\", \"rtsp\": true,");
        QTest::newRow("go2rtc") << go2rtc << ImportServer::freshHost() << QString()
                                << QStringList{u"front door\tffmpeg"_qs, u"garage\tffmpeg"_qs};
        QTest::newRow("Frigate") << QByteArray(kFrigate) << u"127.0.0.1"_qs << QString()
                                 << QStringList{u"back_yard\tmjpeg"_qs, u"driveway\tmjpeg"_qs};
        QTest::newRow("Moonraker") << QByteArray(kMoonraker) << u"127.0.0.1"_qs << QString()
                                   << QStringList{u"Nozzle\tmjpeg"_qs,   u"Bed\tmjpeg"_qs,
                                                  u"Chamber\tplayer"_qs, u"IP rtsp\tffmpeg"_qs,
                                                  u"IP http\tplayer"_qs, u"WebRTC\tsnapshot"_qs};
    }
    void eachServer()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, host);
        QFETCH(QString, token);
        QFETCH(QStringList, added);
        ImportServer server(QJsonDocument::fromJson(config).object(), host);
        if (!server.start())
            QSKIP("port 8554 of a fresh loopback address is taken");
        User user;
        const CameraSource porch =
            cameraRecord(SourceKind::MJPEG, u"http://127.0.0.1:9/porch"_qs, u"Porch"_qs, true);
        user.store({porch});
        QStringList arguments{u"--import"_qs, server.baseText()};
        if (!token.isEmpty())
            arguments << u"--token-file"_qs << user.tokenFile(token);

        const Run run = vistrel(arguments, user.environment());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(namesAndKinds(run.out, u"added"_qs), added);
        QVERIFY2(run.err.first().startsWith(u"vistrel --import: "_qs), qPrintable(run.err.join(u'\n')));
        for (const QString& line : run.out)
            QVERIFY2(!line.contains(u"secret") && !line.contains(u"rasp"), qPrintable(line));
        const QList<CameraSource> cameras = camerasIn(user.settingsPath());
        QCOMPARE(cameras.size(), 1 + added.size());
        QCOMPARE(cameras.first(), porch);
        QStringList stored;
        for (const CameraSource& camera : cameras.mid(1))
            stored << camera.name + u'\t' + SourceKinds::rawValue(camera.kind);
        QCOMPARE(stored, added);

        if (!token.isEmpty() && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            const Keychain keychain(std::make_shared<SecretServiceKeychain>());
            for (const CameraSource& camera : cameras.mid(1)) {
                QCOMPARE(keychain.get(canonicalText(camera.id)), std::optional(token));
                keychain.set(std::nullopt, canonicalText(camera.id));
            }
        }

        const QByteArray file = user.settingsFile();
        const Run again = vistrel(arguments, user.environment());
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(namesAndKinds(again.out, u"already present"_qs), added);
        QCOMPARE(user.settingsFile(), file);
    }

    // A dry run says what would be added and writes nothing, not even a first settings file.
    void dryRun()
    {
        ImportServer server(config(kFrigate));
        QVERIFY(server.start());
        User user;
        const Run run = vistrel({u"--import"_qs, server.baseText(), u"--dry-run"_qs, u"--from=frigate"_qs},
                                user.environment());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(namesAndKinds(run.out, u"would add"_qs),
                 (QStringList{u"back_yard\tmjpeg"_qs, u"driveway\tmjpeg"_qs}));
        QVERIFY(!QFile::exists(user.settingsPath()));
    }

    // Options that cannot be used: exit 2, one line saying why (no password of an address in it),
    // nothing asked of any server and nothing written.
    void unusableOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no address") << QStringList{u"--import"_qs} << u"--import needs a value"_qs;
        QTest::newRow("empty address") << QStringList{u"--import="_qs} << u"needs the server's address"_qs;
        QTest::newRow("not a server's address")
            << QStringList{u"--import"_qs, u"rtsp://u:s3cr3t@cam.local/x"_qs} << u"\"rtsp://cam.local/x\""_qs;
        QTest::newRow("unknown server")
            << QStringList{u"--import"_qs, u"http://h"_qs, u"--from"_qs, u"nas"_qs}
            << u"homeassistant, go2rtc, frigate or moonraker"_qs;
        QTest::newRow("token on the command line")
            << QStringList{u"--import"_qs, u"http://h"_qs, u"--token"_qs, u"s3cr3t"_qs} << u"--token-file"_qs;
        QTest::newRow("unknown option")
            << QStringList{u"--import"_qs, u"http://h"_qs, u"--all"_qs} << u"unknown option --all"_qs;
        QTest::newRow("two servers") << QStringList{u"--import"_qs, u"http://a"_qs, u"--import"_qs,
                                                    u"http://b"_qs}
                                     << u"one server at a time"_qs;
        QTest::newRow("unreadable token file")
            << QStringList{u"--import"_qs, u"http://h"_qs, u"--token-file"_qs, u"/nonexistent/token"_qs}
            << u"cannot read the token file"_qs;
        QTest::newRow("line break in a value")
            << QStringList{u"--import"_qs, u"http://h"_qs, u"--from"_qs, u"go2rtc\nx"_qs} << u"go2rtc\\nx"_qs;
    }
    void unusableOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        User user;
        const Run run = vistrel(arguments, user.environment());
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err.size(), 1);
        QVERIFY2(run.err.first().contains(reason), qPrintable(run.err.first()));
        QVERIFY(!run.err.first().contains(u"s3cr3t"));
        QVERIFY(!QFile::exists(user.settingsPath()));
    }

    // A server that cannot be reached, refuses the token or is none of the four: one clear line,
    // exit 1, and the camera list as it was. So too for a camera list that cannot be read.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("config"); // empty: nothing listens
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("stored"); // the settings file's camera list
        QTest::addColumn<QString>("message");
        const QByteArray list =
            *SourceStore::encode({cameraRecord(SourceKind::MJPEG, u"http://127.0.0.1:9/p"_qs)});
        QTest::newRow("unreachable") << QByteArray() << QString() << list << u"Connection refused."_qs;
        QTest::newRow("token refused")
            << QByteArray(kHomeAssistant) << u"wrong"_qs << list << u"Home Assistant refused the token."_qs;
        QTest::newRow("no token") << QByteArray(kHomeAssistant) << QString() << list
                                  << u"Give it with --token-file PATH or in VISTREL_TOKEN."_qs;
        QTest::newRow("none of the four") << QByteArray("{\"server\": \"plain\"}") << QString() << list
                                          << u"none of Home Assistant, go2rtc, Frigate or Moonraker"_qs;
        QTest::newRow("a list that cannot be read")
            << QByteArray(kFrigate) << QString() << QByteArray("[{\"id\": 1}]")
            << u"cannot be read, so nothing was changed"_qs;
    }
    void failures()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, token);
        QFETCH(QByteArray, stored);
        QFETCH(QString, message);
        QString address;
        std::unique_ptr<ImportServer> server;
        QTcpServer closed;
        if (config.isEmpty()) {
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            address = u"http://127.0.0.1:%1"_qs.arg(closed.serverPort());
            closed.close();
        } else {
            server = std::make_unique<ImportServer>(QJsonDocument::fromJson(config).object());
            QVERIFY(server->start());
            address = server->baseText();
        }
        User user;
        Settings(user.settingsPath()).setValue(SettingsKey::sources, stored);
        const QByteArray before = user.settingsFile();
        QProcessEnvironment environment = user.environment();
        if (!token.isEmpty())
            environment.insert(u"VISTREL_TOKEN"_qs, token);

        const Run run = vistrel({u"--import"_qs, address}, environment);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err.size(), 1);
        QVERIFY2(run.err.first().startsWith(u"vistrel --import: "_qs) && run.err.first().contains(message),
                 qPrintable(run.err.first()));
        QCOMPARE(user.settingsFile(), before);
    }

    // A locked keyring: the command says so, adds the cameras without their token, and never
    // waits on the keyring's password.
    void lockedKeyring()
    {
        for (const char* tool : {"Xvfb", "dbus-daemon", "gnome-keyring-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("needs Xvfb, dbus-daemon and gnome-keyring");
        TraySession session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        SessionKeyring keyring(session);
        QVERIFY(keyring.start());
        QVERIFY(keyring.lock());
        ImportServer server(config(kHomeAssistant));
        QVERIFY(server.start());
        User user;
        QProcessEnvironment environment = session.environment(user.environment());
        environment.insert(u"VISTREL_TOKEN"_qs, u"secret-token"_qs);

        const Run run =
            vistrel({u"--import"_qs, server.baseText(), u"--from"_qs, u"homeassistant"_qs}, environment);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(namesAndKinds(run.out, u"added"_qs).size(), 2);
        QVERIFY2(
            run.err.last().contains(u"the keychain is locked, so the cameras were added without their token"),
            qPrintable(run.err.join(u'\n')));
        QCOMPARE(camerasIn(user.settingsPath()).size(), 3); // the first launch's camera, and the two
    }

    // While Vistrel runs, the import is its own: its camera list in memory and the file stay one
    // (a list written behind its back is replaced by its own, with the cameras added), the token
    // goes to its keychain, and a second import finds the cameras there.
    void whileVistrelRuns()
    {
        for (const char* tool : {"Xvfb", "dbus-daemon", "gnome-keyring-daemon", "trayer", "secret-tool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP("needs Xvfb, dbus-daemon, gnome-keyring, trayer and secret-tool");
        TraySession session;
        QVERIFY2(session.start(), qPrintable(session.error()));
        QVERIFY(
            session.startHelper(u"trayer"_qs, {u"--edge"_qs, u"top"_qs, u"--align"_qs, u"right"_qs,
                                               u"--widthtype"_qs, u"pixel"_qs, u"--width"_qs, u"200"_qs,
                                               u"--heighttype"_qs, u"pixel"_qs, u"--height"_qs, u"32"_qs}));
        SessionKeyring keyring(session);
        QVERIFY(keyring.start());
        ImportServer server(config(kHomeAssistant));
        QVERIFY(server.start());

        const CameraSource porch =
            cameraRecord(SourceKind::MJPEG, u"http://127.0.0.1:9/porch"_qs, u"Porch"_qs, true);
        LaunchedVistrel running(session, {.cameras = QList{porch}});
        QVERIFY2(running.process.waitForStarted(5000), qPrintable(running.process.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(running.socketPath()).exists(), 30000);
        Settings(running.settingsPath())
            .setValue(SettingsKey::sources, *SourceStore::encode({cameraRecord(
                                                SourceKind::MJPEG, u"http://x/"_qs, u"Behind its back"_qs)}));

        User user;
        const QString tokenFile = user.tokenFile(u"secret-token"_qs);
        const QStringList arguments{u"--import"_qs, server.baseText(), u"--token-file"_qs, tokenFile};
        const Run run = vistrel(arguments, running.environment());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(namesAndKinds(run.out, u"added"_qs),
                 (QStringList{u"camera.garage\thomeassistant"_qs, u"Front door\thomeassistant"_qs}));
        const QList<CameraSource> cameras = camerasIn(running.settingsPath());
        QCOMPARE(cameras.size(), 3);
        QCOMPARE(cameras.first(), porch);
        QCOMPARE(keyring.token(cameras[1].id), u"secret-token"_qs);
        QCOMPARE(keyring.token(cameras[2].id), u"secret-token"_qs);

        const Run again = vistrel(arguments, running.environment());
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(namesAndKinds(again.out, u"already present"_qs).size(), 2);
        QCOMPARE(camerasIn(running.settingsPath()).size(), 3);
        QCOMPARE(running.process.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestImportCommand)
#include "tst_importcommand.moc"
