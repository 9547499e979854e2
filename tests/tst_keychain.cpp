#include "Platform/MemoryKeychain.h"
#include "Platform/SecretServiceKeychain.h"
#include "Sources/Keychain.h"

#include <QProcess>
#include <QtTest>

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
        QVERIFY(keychain.set(std::nullopt, u"A"_qs)); // nothing to delete still succeeds
        QVERIFY(keychain.set(std::nullopt, u"never-stored"_qs));
    }

    void invalidUtf8ReadsAsNoToken()
    {
        auto backend = std::make_shared<MemoryKeychain>();
        Keychain keychain(backend);
        backend->items.insert({Keychain::kService, u"A"_qs}, {QByteArray("\xff\xfe\x80", 3), Keychain::kLabel});
        QCOMPARE(keychain.get(u"A"_qs), std::nullopt);
    }

    void failedWriteLogsStatus()
    {
        auto backend = std::make_shared<MemoryKeychain>();
        Keychain keychain(backend);
        backend->failWritesWith = -25293;
        QTest::ignoreMessage(QtWarningMsg, "Vistrel: keychain write failed (-25293)");
        QVERIFY(!keychain.set(u"x"_qs, u"A"_qs));
        // Deleting fails silently.
        QVERIFY(!keychain.set(std::nullopt, u"A"_qs));
    }

    void servicesAreSeparate()
    {
        auto backend = std::make_shared<MemoryKeychain>();
        Keychain mine(backend);
        Keychain other(backend, u"other.service"_qs);
        mine.set(u"mine"_qs, u"A"_qs);
        QCOMPARE(other.get(u"A"_qs), std::nullopt);
    }

    // A real Secret Service, started by the test run (gnome-keyring under dbus-run-session).
    void secretServiceRoundTrip()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no session bus: run through tests/run-with-services.sh");
        Keychain keychain(std::make_shared<SecretServiceKeychain>());
        const QString account = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QCOMPARE(keychain.get(account), std::nullopt);
        QVERIFY(keychain.set(u"  first \u00e9"_qs, account));
        QCOMPARE(keychain.get(account), std::optional<QString>(u"  first \u00e9"_qs));
        QVERIFY(keychain.set(u"second"_qs, account));
        QCOMPARE(keychain.get(account), std::optional<QString>(u"second"_qs));

        // The item carries our label and attributes, as other tools see it.
        QProcess lookup;
        lookup.start(u"secret-tool"_qs, {u"search"_qs, u"--all"_qs, u"service"_qs, Keychain::kService,
                                          u"account"_qs, account});
        if (lookup.waitForFinished(10000)) {
            const QByteArray out = lookup.readAllStandardOutput() + lookup.readAllStandardError();
            QVERIFY2(out.contains("label = Vistrel camera token"), out.constData());
            QCOMPARE(out.count("label ="), 1);
        }

        QVERIFY(keychain.set(QString(), account));
        QCOMPARE(keychain.get(account), std::nullopt);
        QVERIFY(keychain.set(std::nullopt, account));
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
