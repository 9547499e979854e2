// The settings file: camera addresses in it may carry passwords, so only its owner may read it.

#include "Platform/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The usual desktop umask: without care a new file would be readable by everyone.
        ::umask(022);
    }

    void writesKeepTheFilePrivate_data()
    {
        QTest::addColumn<int>("existing"); // -1: no file yet
        QTest::addColumn<bool>("remove");
        QTest::newRow("new file, in a new folder") << -1 << false;
        QTest::newRow("readable by all") << 0644 << false;
        QTest::newRow("writable by all") << 0666 << false;
        QTest::newRow("executable") << 0755 << false;
        QTest::newRow("a removal tightens too") << 0644 << true;
    }

    void writesKeepTheFilePrivate()
    {
        QFETCH(int, existing);
        QFETCH(bool, remove);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"config/vistrel/vistrel.conf"_qs);
        if (existing >= 0) {
            QVERIFY(QDir().mkpath(dir.filePath(u"config/vistrel"_qs)));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nviewMode=grid\nsources=@ByteArray([])\n");
            file.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(existing)) == 0);
        }

        {
            Settings settings(path);
            // Reading alone changes nothing on disk.
            QCOMPARE(settings.value(SettingsKey::viewMode).isValid(), existing >= 0);
            QCOMPARE(modeOf(path), existing);
            if (remove)
                settings.remove(SettingsKey::sources);
            else
                settings.setValue(SettingsKey::popoverWidth, 560.0);
            QCOMPARE(modeOf(path), 0600);
            // And every later write keeps it so.
            settings.setValue(SettingsKey::selectedSource, u"X"_qs);
            QCOMPARE(modeOf(path), 0600);
        }

        // Nothing is lost on the way.
        Settings reread(path);
        if (existing >= 0)
            QCOMPARE(reread.value(SettingsKey::viewMode).toString(), u"grid"_qs);
        QCOMPARE(reread.contains(SettingsKey::sources), existing >= 0 && !remove);
        QCOMPARE(reread.value(SettingsKey::popoverWidth).isValid(), !remove);
        QCOMPARE(reread.value(SettingsKey::selectedSource).toString(), u"X"_qs);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
