/*
 * Checks how a saved camera picture is named, which folder it goes to, how it is written and how
 * its path is shown to the user. One fixed time feeds the naming and saving tests, so the expected
 * names can be spelled out in full. The saving tests write real PNG files into temporary folders.
 * save() returns a variant, Saved with a path or Failed with a message, so the tests check which
 * one it holds before reading from it.
 */
#include "Viewer/PictureFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Where saved pictures go and what they are called.
class TestPictureFile : public QObject {
    Q_OBJECT

    const QDateTime m_at{QDate(2024, 5, 1), QTime(9, 5, 7)};

private slots:
    // Qt Test pairs this with fileNames() by the _data suffix and runs that test once per row.
    void fileNames_data()
    {
        QTest::addColumn<QString>("camera");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << u"Front door"_qs << u"Front door 2024-05-01 09.05.07.png"_qs;
        // The slash between the words becomes a dash, but the leading dots and slashes leave
        // nothing behind, so the name cannot climb out of the folder.
        QTest::newRow("a path") << u"../../etc/passwd"_qs << u"etc-passwd 2024-05-01 09.05.07.png"_qs;
        QTest::newRow("hidden") << u".cam"_qs << u"cam 2024-05-01 09.05.07.png"_qs;
        // Each refused character gets its own dash, with no merging: the three in *?< give three
        // dashes, and the closing quote leaves one at the end.
        QTest::newRow("what Windows refuses")
            << u"C:\\cam*?<1>|\"x\""_qs << u"C--cam---1---x- 2024-05-01 09.05.07.png"_qs;
        QTest::newRow("line breaks and tabs")
            << u"a\nb\tc\u2028d"_qs << u"a b c d 2024-05-01 09.05.07.png"_qs;
        QTest::newRow("control and format characters")
            << u"a\u0007b\u200ec"_qs << u"a b c 2024-05-01 09.05.07.png"_qs;
        QTest::newRow("empty") << QString() << u"Camera 2024-05-01 09.05.07.png"_qs;
        // Dropping the leading dots leaves nothing here, so the same fallback applies as for an
        // empty name.
        QTest::newRow("only dots") << u"..."_qs << u"Camera 2024-05-01 09.05.07.png"_qs;
        QTest::newRow("other scripts kept")
            << u"Garage ガレージ 📷"_qs << u"Garage ガレージ 📷 2024-05-01 09.05.07.png"_qs;
    }

    void fileNames()
    {
        QFETCH(QString, camera);
        QFETCH(QString, name);
        QCOMPARE(PictureFile::fileName(camera, m_at), name);
    }

    // A file name holds 255 bytes: a long name is cut, never within a character.
    void longNamesAreCut()
    {
        // In UTF-8 this is 150 × 2 + 20 × 4 = 380 bytes, and the time and ending add 24. A limit
        // of 247 leaves 223 for the camera, an odd number that would fall inside a two-byte é.
        const QString name = PictureFile::fileName(QString(150, u'é') + u"📷"_qs.repeated(20), m_at);
        QVERIFY(name.toUtf8().size() <= 255 - 8); // room for " 999" before ".png"
        QVERIFY(name.endsWith(u" 2024-05-01 09.05.07.png"_qs));
        QVERIFY(!name.contains(QChar::ReplacementCharacter));
        // Half a surrogate pair would not survive the trip through UTF-8, so equality shows that
        // no character was split.
        QCOMPARE(QString::fromUtf8(name.toUtf8()), name);
    }

    void folderFollowsThePicturesFolder()
    {
        qputenv("XDG_PICTURES_DIR", "/srv/shared pictures/");
        QCOMPARE(PictureFile::folder(), u"/srv/shared pictures/Vistrel"_qs);
        // Not a folder's absolute path: the desktop's own.
        qputenv("XDG_PICTURES_DIR", "Pictures");
        // The desktop's folder differs between machines, so only the two ends of the path are
        // checked.
        QVERIFY(PictureFile::folder().startsWith(u'/'));
        QVERIFY(PictureFile::folder().endsWith(u"/Vistrel"_qs));
        qunsetenv("XDG_PICTURES_DIR");
    }

    void savesWithoutOverwriting()
    {
        QTemporaryDir base;
        // Neither level exists yet: save() has to create both.
        const QString folder = base.filePath(u"Pictures/Vistrel"_qs);
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QStringList paths;
        // Same camera and same second each time, so the names clash from the second round on and
        // numbering starts at 2.
        for (int i = 0; i < 3; ++i) {
            const PictureFile::Result result = PictureFile::save(picture, folder, u"Porch"_qs, m_at);
            QVERIFY(std::holds_alternative<PictureFile::Saved>(result));
            paths.append(std::get<PictureFile::Saved>(result).path);
        }
        QCOMPARE(paths, (QStringList{folder + u"/Porch 2024-05-01 09.05.07.png"_qs,
                                     folder + u"/Porch 2024-05-01 09.05.07 2.png"_qs,
                                     folder + u"/Porch 2024-05-01 09.05.07 3.png"_qs}));
        for (const QString& path : paths)
            QCOMPARE(QImage(path, "PNG"), picture);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3); // no leftovers of the writing
    }

    void failuresAreSentences()
    {
        QTemporaryDir base;
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // A file where the folder should be.
        QFile blocker(base.filePath(u"Vistrel"_qs));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PictureFile::Result result = PictureFile::save(picture, blocker.fileName(), u"Porch"_qs, m_at);
        QVERIFY(std::holds_alternative<PictureFile::Failed>(result));
        QVERIFY(
            std::get<PictureFile::Failed>(result).message.startsWith(u"The picture could not be saved: "_qs));

        // The folder is writable here, so the null picture alone has to cause the failure.
        result = PictureFile::save(QImage(), base.path(), u"Porch"_qs, m_at);
        QVERIFY(std::holds_alternative<PictureFile::Failed>(result));

        if (::geteuid() != 0) { // root writes anywhere
            const QString locked = base.filePath(u"locked"_qs);
            QVERIFY(QDir().mkpath(locked));
            ::chmod(QFile::encodeName(locked).constData(), 0500);
            result = PictureFile::save(picture, locked, u"Porch"_qs, m_at);
            QVERIFY(std::holds_alternative<PictureFile::Failed>(result));
            ::chmod(QFile::encodeName(locked).constData(), 0700);
        }
    }

    void shownPaths()
    {
        QCOMPARE(PictureFile::shownPath(QDir::homePath() + u"/Pictures/Vistrel/a.png"_qs),
                 u"~/Pictures/Vistrel/a.png"_qs);
        QCOMPARE(PictureFile::shownPath(u"/srv/a.png"_qs), u"/srv/a.png"_qs);
        // Shares the home folder's leading text but lies beside it: /home/u must not turn
        // /home/umore into ~more.
        QCOMPARE(PictureFile::shownPath(QDir::homePath() + u"more/a.png"_qs),
                 QDir::homePath() + u"more/a.png"_qs);
    }
};

QTEST_GUILESS_MAIN(TestPictureFile)
#include "tst_picturefile.moc"
