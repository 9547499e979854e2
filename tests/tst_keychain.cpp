/*
 * Checks how Keychain stores, changes, deletes and reads camera tokens, and what it does while the
 * keyring is locked. Most tests run on MemoryKeychain, whose counters and lists show which calls
 * reached the backend. The last two talk to a real Secret Service over the session bus and are
 * skipped without one. There the test also plays the other parties: PromptStandIn takes the place
 * of the prompt dialog, and callKeyring locks and unlocks the keyring from outside, while a
 * StreamController shows that the unlock signal restarts its camera.
 */
#include "MJPEGServer.h"
#include "TestCameras.h"
#include "TestScope.h"

#include "Net/RequestFailure.h"
#include "Platform/MemoryKeychain.h"
#include "Platform/SecretServiceKeychain.h"
#include "Sources/Keychain.h"
#include "Stream/StreamController.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

namespace {

// How an unlock request ends in lockedKeyring.
enum class Outcome { None, Granted, Refused, Elsewhere };

// A secret as the Secret Service carries it, (oayays), here in a "plain" session.
struct WireSecret {
    // The order of the fields is the order on the wire: an object path (o), two byte arrays (ay,
    // ay) and a string (s). Both operators below must keep to it. A "plain" session sends the
    // value as it is, with empty parameters.
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& out, const WireSecret& secret)
{
    // The structure brackets make the four values one D-Bus argument; without them they would go
    // out as four separate ones and the signature would not match.
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, WireSecret& secret)
{
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

const QString kSecrets = u"org.freedesktop.secrets"_qs;
const QString kServicePath = u"/org/freedesktop/secrets"_qs;

// One call to gnome-keyring on the test's own connection; an error reply fails the test there.
QDBusMessage callKeyring(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kSecrets, path, interface, method);
    call.setArguments(arguments);
    // Blocks for up to 10 seconds without running this thread's event loop. A failure comes back
    // as a message of error type, so callers look at the type before they use the arguments.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

// Stands in for the keyring's prompt dialog, which needs a person at a screen: it takes the bus
// name gnome-keyring opens its prompts through, and counts them. It refuses each one at once,
// or keeps it open (a person who has not answered yet) until release().
class PromptStandIn : public QDBusVirtualObject {
public:
    static inline const QString kName = u"org.gnome.keyring.SystemPrompter"_qs;
    static inline const QString kPath = u"/org/gnome/keyring/Prompter"_qs;

    QString introspect(const QString&) const override { return {}; }
    // Returning true tells Qt that the call is dealt with, so it sends no error reply of its own.
    // That also holds for a message that is kept: its caller goes on waiting until release()
    // answers it. Calls other than BeginPrompting are refused at once and not counted.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() == u"BeginPrompting") {
            ++prompts;
            if (hold) {
                m_held.append(message);
                return true;
            }
        }
        connection.send(message.createErrorReply(QDBusError::AccessDenied, u"Nobody is there."_qs));
        return true;
    }

    void release()
    {
        // Cleared first, so that prompts arriving from now on are refused at once. The list is
        // emptied at the end, which lets the test and its cleanup both call this without answering
        // a message twice.
        hold = false;
        for (const QDBusMessage& message : std::as_const(m_held))
            QDBusConnection::sessionBus().send(
                message.createErrorReply(QDBusError::AccessDenied, u"Dismissed."_qs));
        m_held.clear();
    }

    int prompts = 0;
    bool hold = false;

private:
    QList<QDBusMessage> m_held;
};

} // namespace

// Lets the types travel in a QVariant, as the Outcome column of the test table and the arguments
// of the D-Bus calls need.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(WireSecret)

class TestKeychain : public QObject {
    Q_OBJECT

private slots:
    void sameValueTwiceWritesOnce()
    {
        auto backend = std::make_shared<MemoryKeychain>();
        Keychain keychain(backend);
        QVERIFY(keychain.set(u"abc"_qs, u"A"_qs));
        QCOMPARE(backend->adds, 1);
        QVERIFY(keychain.set(u"abc"_qs, u"A"_qs));
        // Both counters include attempts: 1 update and 1 add for the first set. The second set
        // must leave the sum at 2, so an unchanged value is not written again.
        QCOMPARE(backend->adds + backend->updates, 2); // the first update found nothing, then one add
        QCOMPARE(keychain.get(u"A"_qs), std::optional<QString>(u"abc"_qs));
        const auto item = backend->items.value({Keychain::kService, u"A"_qs});
        QCOMPARE(item.label, u"Vistrel camera token"_qs);
    }

    void changeUpdatesInPlace()
    {
        auto backend = std::make_shared<MemoryKeychain>();
        Keychain keychain(backend);
        keychain.set(u"one"_qs, u"A"_qs);
        const int addsBefore = backend->adds;
        const int removesBefore = backend->removes;
        QVERIFY(keychain.set(u"two"_qs, u"A"_qs));
        // Replacing the token by removing and adding it would raise these two counts.
        QCOMPARE(backend->adds, addsBefore);
        QCOMPARE(backend->removes, removesBefore);
        QCOMPARE(keychain.get(u"A"_qs), std::optional<QString>(u"two"_qs));
    }

    void emptyOrAbsentDeletes()
    {
        auto backend = std::make_shared<MemoryKeychain>();
        Keychain keychain(backend);
        keychain.set(u"one"_qs, u"A"_qs);
        QVERIFY(keychain.set(QString(), u"A"_qs));
        QCOMPARE(keychain.get(u"A"_qs), std::nullopt);
        // The account was emptied by the call before, so this deletes an item that is already
        // gone.
        QVERIFY(keychain.set(std::nullopt, u"A"_qs)); // nothing to delete still succeeds
        QVERIFY(keychain.set(std::nullopt, u"never-stored"_qs));
    }

    void invalidUtf8ReadsAsNoToken()
    {
        auto backend = std::make_shared<MemoryKeychain>();
        Keychain keychain(backend);
        // Put straight into the backend, because a token set through Keychain starts as a QString
        // and would be stored as valid text. The size is given since the bytes are raw data.
        backend->items.insert({Keychain::kService, u"A"_qs},
                              {QByteArray("\xff\xfe\x80", 3), Keychain::kLabel});
        QCOMPARE(keychain.get(u"A"_qs), std::nullopt);
    }

    void failedWriteLogsStatus()
    {
        auto backend = std::make_shared<MemoryKeychain>();
        Keychain keychain(backend);
        backend->failWritesWith = -25293;
        // Has to come before the write: it expects this exact warning, and the test fails if the
        // warning never appears.
        QTest::ignoreMessage(QtWarningMsg, "Vistrel: keychain write failed (-25293)");
        QVERIFY(!keychain.set(u"x"_qs, u"A"_qs));
        // Deleting fails silently.
        QVERIFY(!keychain.set(std::nullopt, u"A"_qs));
    }

    void servicesAreSeparate()
    {
        auto backend = std::make_shared<MemoryKeychain>();
        Keychain mine(backend);
        // Same backend and same account name, so the service name is all that keeps the two tokens
        // apart.
        Keychain other(backend, u"other.service"_qs);
        mine.set(u"mine"_qs, u"A"_qs);
        QCOMPARE(other.get(u"A"_qs), std::nullopt);
    }

    // A locked keyring: reads give no token and never ask; opening views ask once for the
    // accounts that have a locked token; an unlock, ours or anyone's, names the accounts read
    // while locked.
    void lockedKeyring_data()
    {
        // "stored" lists the accounts that get a token before the keyring is locked. "asked" lists
        // those read, if "read" is set, and then passed to requestUnlock, "asks" times before the
        // outcome and "asksAfter" times after it. "requests" is what must reach the backend,
        // "announced" the account list of each unlocked signal.
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<int>("asks");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("asksAfter");
        QTest::addColumn<QList<QStringList>>("requests");
        QTest::addColumn<QList<QStringList>>("announced");

        const QStringList a{u"A"_qs};
        const QStringList ac{u"A"_qs, u"C"_qs};
        QTest::newRow("open keyring: nothing to ask") << a << false << true << a << 1 << Outcome::None << 0
                                                      << QList<QStringList>{} << QList<QStringList>{};
        QTest::newRow("reads alone never ask") << a << true << true << a << 0 << Outcome::None << 0
                                               << QList<QStringList>{} << QList<QStringList>{};
        // No request was made, yet A is announced: the failed read is enough for Keychain to
        // remember the account.
        QTest::newRow("read while locked, unlocked elsewhere")
            << a << true << true << a << 0 << Outcome::Elsewhere << 0 << QList<QStringList>{}
            << QList<QStringList>{a};
        // B has no token and the second A is a duplicate, so the request names A and C. The second
        // call finds the first still open and adds none. Nothing was read here, so accounts that
        // were asked for are announced as well.
        QTest::newRow("asked twice: one request, for the accounts with a token")
            << ac << true << false << QStringList{u"A"_qs, u"B"_qs, u"C"_qs, u"A"_qs} << 2 << Outcome::Granted
            << 0 << QList<QStringList>{ac} << QList<QStringList>{ac};
        // The keyring opens while our own request is unanswered. A is announced once, and the
        // later call makes no second request.
        QTest::newRow("unlocked elsewhere while the request is open")
            << a << true << true << a << 1 << Outcome::Elsewhere << 1 << QList<QStringList>{a}
            << QList<QStringList>{a};
        // A refusal closes the request without a signal, so the later call makes a new one and A
        // appears twice.
        QTest::newRow("refused: nothing announced, the next opening asks again")
            << a << true << true << a << 1 << Outcome::Refused << 1 << QList<QStringList>{a, a}
            << QList<QStringList>{};
        // A was read and asked for but has no token, so there is neither a request nor an
        // announcement, even when the backend reports an unlock.
        QTest::newRow("no camera with a token: nothing to ask")
            << QStringList{} << true << true << a << 1 << Outcome::Granted << 0 << QList<QStringList>{}
            << QList<QStringList>{};
    }

    void lockedKeyring()
    {
        QFETCH(QStringList, stored);
        QFETCH(bool, locked);
        QFETCH(bool, read);
        QFETCH(QStringList, asked);
        QFETCH(int, asks);
        QFETCH(Outcome, outcome);
        QFETCH(int, asksAfter);
        QFETCH(QList<QStringList>, requests);
        QFETCH(QList<QStringList>, announced);

        auto backend = std::make_shared<MemoryKeychain>();
        Keychain keychain(backend);
        for (const QString& account : stored)
            keychain.set(u"tok-"_qs + account, account);
        backend->setLocked(locked);
        // Connected before the outcome, since a signal sent earlier would be missed.
        QSignalSpy spy(&keychain, &Keychain::unlocked);

        if (read) {
            for (const QString& account : asked) {
                const auto token = keychain.get(account);
                // While the keyring is locked, each read gives no token, whether one is stored or
                // not.
                QCOMPARE(token.has_value(), !locked && stored.contains(account));
            }
        }
        for (int i = 0; i < asks; ++i)
            keychain.requestUnlock(asked);
        switch (outcome) {
        case Outcome::None: break;
        case Outcome::Granted: backend->finishUnlock(true); break;
        case Outcome::Refused: backend->finishUnlock(false); break;
        case Outcome::Elsewhere: backend->setLocked(false); break;
        }
        for (int i = 0; i < asksAfter; ++i)
            keychain.requestUnlock(asked);

        // Checked without waiting, so the memory backend has to report its outcome within the
        // call.
        QCOMPARE(backend->unlockRequests, requests);
        QList<QStringList> heard;
        for (const QList<QVariant>& signal : spy)
            heard.append(signal.at(0).toStringList());
        QCOMPARE(heard, announced);
        // When an account is announced its token must be readable, as listeners react by reading
        // it again.
        for (const QStringList& accounts : announced) {
            for (const QString& account : accounts)
                QCOMPARE(keychain.get(account), std::optional<QString>(u"tok-"_qs + account));
        }
    }

    // A real Secret Service, started by the test run (gnome-keyring under dbus-run-session).
    void secretServiceRoundTrip()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no session bus: run through tests/run-with-services.sh");
        Keychain keychain(std::make_shared<SecretServiceKeychain>());
        // A new random account for each run, so an item left by an earlier run cannot be found.
        const QString account = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QCOMPARE(keychain.get(account), std::nullopt);
        // The leading spaces and the accented letter show that the value is neither trimmed nor
        // damaged on its way through the service.
        QVERIFY(keychain.set(u"  first \u00e9"_qs, account));
        QCOMPARE(keychain.get(account), std::optional<QString>(u"  first \u00e9"_qs));
        QVERIFY(keychain.set(u"second"_qs, account));
        QCOMPARE(keychain.get(account), std::optional<QString>(u"second"_qs));

        // The item carries our label and attributes, as other tools see it.
        QProcess lookup;
        lookup.start(u"secret-tool"_qs,
                     {u"search"_qs, u"--all"_qs, u"service"_qs, Keychain::kService, u"account"_qs, account});
        // False if secret-tool cannot be started or does not end in time; the checks on its output
        // are then left out.
        if (lookup.waitForFinished(10000)) {
            const QByteArray out = lookup.readAllStandardOutput() + lookup.readAllStandardError();
            QVERIFY2(out.contains("label = Vistrel camera token"), out.constData());
            // Two values were written for this account. A single label shows that the second
            // replaced the first instead of adding another item.
            QCOMPARE(out.count("label ="), 1);
        }

        QVERIFY(keychain.set(QString(), account));
        QCOMPARE(keychain.get(account), std::nullopt);
        QVERIFY(keychain.set(std::nullopt, account));
    }

    // A locked keyring: a read returns at once with no token and shows no prompt; asking to
    // unlock returns at once and the prompt waits on the user while the event loop runs; an
    // unlock (here with the keyring's password, as the prompt would) restarts the camera that
    // ran without its token.
    void lockedSecretService()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no session bus: run through tests/run-with-services.sh");
        qDBusRegisterMetaType<WireSecret>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusConnection bus = QDBusConnection::sessionBus();

        PromptStandIn prompter;
        QString collection;
        // Runs on each way out, including a failed check, which returns from the function early.
        // It is declared after the prompter and so runs while that still exists. The collection
        // path is captured by reference, as it is filled in later.
        const auto cleanup = qScopeGuard([&] {
            prompter.release();
            bus.unregisterService(PromptStandIn::kName);
            bus.unregisterObject(PromptStandIn::kPath);
            if (!collection.isEmpty())
                callKeyring(collection, u"org.freedesktop.Secret.Collection"_qs, u"Delete"_qs, {});
        });
        // The object is in place before the name is taken, so a caller that finds the name also
        // finds something to answer it.
        QVERIFY(bus.registerVirtualObject(PromptStandIn::kPath, &prompter));
        QVERIFY(bus.registerService(PromptStandIn::kName));

        // A keyring of its own, so that locking it disturbs no other test on this bus.
        const QDBusMessage session =
            callKeyring(kServicePath, u"org.freedesktop.Secret.Service"_qs, u"OpenSession"_qs,
                        {u"plain"_qs, QVariant::fromValue(QDBusVariant(QString()))});
        QCOMPARE(session.type(), QDBusMessage::ReplyMessage);
        // The second value of the OpenSession reply is the session's path, which each secret sent
        // later has to carry. This password opens the new keyring without a prompt, here and in
        // the unlock below.
        const WireSecret password{
            session.arguments().at(1).value<QDBusObjectPath>(), {}, "throwaway", u"text/plain"_qs};
        const QDBusMessage created =
            callKeyring(kServicePath, u"org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"_qs,
                        u"CreateWithMasterPassword"_qs,
                        {QVariantMap{{u"org.freedesktop.Secret.Collection.Label"_qs, u"Vistrel test"_qs}},
                         QVariant::fromValue(password)});
        QVERIFY2(created.type() == QDBusMessage::ReplyMessage, qPrintable(created.errorMessage()));
        // Set as soon as the keyring exists, so that the cleanup deletes it if a later step fails.
        collection = created.arguments().at(0).value<QDBusObjectPath>().path();

        MJPEGServer server;
        QVERIFY(server.start());
        // The stream asks for the token "tok", the same value as the item stored below; without it
        // the camera gets status 401.
        const CameraSource camera = cameraRecord(
            SourceKind::MJPEG, server.urlText(u"/stream?frames=red&count=0&fps=5&auth=Bearer%20tok"_qs),
            u"Locked"_qs);
        const QString account = canonicalText(camera.id);
        // These must match what SecretServiceKeychain searches for, or the first read below finds
        // nothing.
        const QMap<QString, QString> attributes{{u"xdg:schema"_qs, u"app.vistrel.Vistrel.Token"_qs},
                                                {u"service"_qs, Keychain::kService},
                                                {u"account"_qs, account}};
        // Created by a direct call so that the item lands in the test's own collection, the one
        // that gets locked.
        const QDBusMessage item = callKeyring(
            collection, u"org.freedesktop.Secret.Collection"_qs, u"CreateItem"_qs,
            {QVariantMap{{u"org.freedesktop.Secret.Item.Label"_qs, Keychain::kLabel},
                         {u"org.freedesktop.Secret.Item.Attributes"_qs, QVariant::fromValue(attributes)}},
             QVariant::fromValue(WireSecret{password.session, {}, "tok", u"text/plain"_qs}), false});
        QVERIFY2(item.type() == QDBusMessage::ReplyMessage, qPrintable(item.errorMessage()));

        Keychain keychain(std::make_shared<SecretServiceKeychain>());
        // Proves that the item is found while the keyring is open, so the missing token further
        // down can be put down to the lock.
        QCOMPARE(keychain.get(account), std::optional<QString>(u"tok"_qs));
        const QDBusMessage lock =
            callKeyring(kServicePath, u"org.freedesktop.Secret.Service"_qs, u"Lock"_qs,
                        {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})});
        QVERIFY2(lock.type() == QDBusMessage::ReplyMessage, qPrintable(lock.errorMessage()));

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(keychain.get(account), std::nullopt);
        // A read that waited for a prompt or a reply timeout would take longer than these 2
        // seconds.
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(prompter.prompts, 0);

        // With a retry unit of one hour the controller does not reconnect by itself during the
        // test, so going live later must come from the unlock.
        TestScope scope(Durations{.retryUnit = std::chrono::hours(1)});
        StreamController controller(scope.settings(), keychain, scope.services);
        controller.start(camera);
        QTRY_VERIFY(controller.status().message.startsWith(httpMessage(401)));
        // Checked again because the event loop has run since the read, so a prompt caused by it
        // would have been counted by now.
        QCOMPARE(prompter.prompts, 0);

        QSignalSpy unlocked(&keychain, &Keychain::unlocked);
        // From here on a prompt stays unanswered, like a dialog that nobody has reacted to yet.
        prompter.hold = true;
        clock.restart();
        // The second account is random and has no token, so it must be missing from the signal
        // checked below.
        keychain.requestUnlock({account, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()});
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(keychain.unlockPending());
        QTRY_COMPARE(prompter.prompts, 1);
        keychain.requestUnlock({account}); // still open: no second prompt
        // Asking alone does not restart the camera; it still shows the 401 status.
        QVERIFY(controller.status().message.startsWith(httpMessage(401)));

        // Opens the keyring with the password while our prompt is still waiting, so the unlock
        // comes from elsewhere and not from an answer to the prompt.
        const QDBusMessage unlock =
            callKeyring(kServicePath, u"org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"_qs,
                        u"UnlockWithMasterPassword"_qs,
                        {QVariant::fromValue(QDBusObjectPath(collection)), QVariant::fromValue(password)});
        QVERIFY2(unlock.type() == QDBusMessage::ReplyMessage, qPrintable(unlock.errorMessage()));
        QTRY_COMPARE(controller.status(), StreamStatus::live());
        // One signal, even though the unlock was asked for twice.
        QCOMPARE(unlocked.size(), 1);
        QCOMPARE(unlocked.at(0).at(0).toStringList(), QStringList{account});
        QCOMPARE(prompter.prompts, 1);

        // The request stays pending after the unlock until its prompt is answered; this dismisses
        // the prompt and lets the request end.
        prompter.release();
        QTRY_VERIFY(!keychain.unlockPending());
        controller.stop();
        // Waits for the stream's worker to finish, as the scope that owns the services goes away
        // when the function returns.
        QTRY_COMPARE_WITH_TIMEOUT(scope.services.workers.running(), 0, 10000);
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
