#include "Platform/LoginItem.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A file that cannot be opened reads as empty, so a missing entry shows up as a failed content
// check in the caller.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
// A failed QVERIFY returns from this helper only: the test is marked as failed, but its caller
// carries on.
void writeFile(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}
} // namespace

class TestLoginItem : public QObject {
    Q_OBJECT

private slots:
    void registerAndUnregister()
    {
        QTemporaryDir config;
        const QString folder = config.filePath(u"autostart"_qs); // created on demand
        LoginItem item(folder, u"/opt/My Apps/vistrel"_qs);
        QVERIFY(!item.isEnabled());
        QCOMPARE(item.filePath(), folder + u"/app.vistrel.Vistrel.desktop"_qs);

        QCOMPARE(item.registerItem(), std::nullopt);
        QVERIFY(item.isEnabled());
        const QByteArray entry = readAll(item.filePath());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nExec=\"/opt/My Apps/vistrel\"\n"));
        // The exact list also shows that no temporary file is left beside the entry.
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{u"app.vistrel.Vistrel.desktop"_qs});

        QCOMPARE(item.registerItem(), std::nullopt); // again: replaces, still one entry
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);

        QCOMPARE(item.unregisterItem(), std::nullopt);
        QVERIFY(!QFile::exists(item.filePath()));
        QVERIFY(!item.isEnabled());
        QCOMPARE(item.unregisterItem(), std::nullopt); // nothing to remove still succeeds
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << u"/usr/bin/vistrel"_qs << QByteArray("Exec=\"/usr/bin/vistrel\"");
        // Two layers of escaping apply. Quoting the argument turns $ into \$, then the desktop
        // file's string rules double the backslash, so the file holds \\$. A single backslash
        // becomes two and then four, and a percent sign is doubled because Exec uses it for field
        // codes.
        QTest::newRow("dollar and quote") << u"/tmp/a$b\"c"_qs << QByteArray("Exec=\"/tmp/a\\\\$b\\\\\"c\"");
        QTest::newRow("backslash") << u"/tmp/a\\b"_qs << QByteArray("Exec=\"/tmp/a\\\\\\\\b\"");
        QTest::newRow("percent") << u"/tmp/100%/v"_qs << QByteArray("Exec=\"/tmp/100%%/v\"");
    }
    void execQuoting()
    {
        QFETCH(QString, executable);
        QFETCH(QByteArray, exec);
        QTemporaryDir config;
        LoginItem item(config.path(), executable);
        QCOMPARE(item.registerItem(), std::nullopt);
        // The newlines on both sides make this match the whole line, so extra text before or after
        // the command fails.
        QVERIFY2(readAll(item.filePath()).contains("\n" + exec + "\n"), readAll(item.filePath()).constData());
    }

    void enabledState_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ours") << QByteArray("[Desktop Entry]\nType=Application\nExec=vistrel\n") << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=vistrel\nHidden=true\n") << false;
        QTest::newRow("hidden false") << QByteArray("[Desktop Entry]\nHidden=false\n") << true;
        QTest::newRow("hidden in another group")
            << QByteArray("[Desktop Entry]\nExec=v\n[Desktop Action x]\nHidden=true\n") << true;
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("binary garbage") << QByteArray("\0\xff\xfe[Desktop Entry\nHidden=true", 27) << true;
    }
    void enabledState()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QTemporaryDir config;
        LoginItem item(config.path(), u"/usr/bin/vistrel"_qs);
        writeFile(item.filePath(), entry);
        QCOMPARE(item.isEnabled(), enabled);
    }

    void refusedRegistration()
    {
        QTemporaryDir config;
        // The autostart "folder" is a file: nothing can be written below it, even by root.
        const QString blocked = config.filePath(u"autostart"_qs);
        writeFile(blocked, "not a folder");
        LoginItem item(blocked, u"/usr/bin/vistrel"_qs);
        const auto failure = item.registerItem();
        // Here a value means failure, and its text must not be empty. The blocking file has to
        // keep its content.
        QVERIFY(failure);
        QVERIFY(!failure->isEmpty());
        QVERIFY(!item.isEnabled());
        QCOMPARE(readAll(blocked), QByteArray("not a folder"));

        // The entry path itself is a folder that cannot be replaced or removed as a file.
        LoginItem inTheWay(config.path(), u"/usr/bin/vistrel"_qs);
        // The child makes the folder at the entry's path non-empty, so it can be neither replaced
        // by a file nor removed, and both calls must report an error.
        QVERIFY(QDir(config.path()).mkpath(LoginItem::kFileName + u"/child"_qs));
        QVERIFY(inTheWay.registerItem());
        QVERIFY(inTheWay.unregisterItem());
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
