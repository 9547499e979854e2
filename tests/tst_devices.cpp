#include "ComparedTypes.h"

#include "Sources/CameraDevices.h"
#include "Sources/FFmpeg.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString makeFile(const QTemporaryDir& dir, const QString& name, bool executable)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                   : QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

} // namespace

class TestDevices : public QObject {
    Q_OBJECT

private slots:
    void ffmpegLocator()
    {
        QTemporaryDir dir;
        const QString homebrew = makeFile(dir, u"opt/homebrew/bin/ffmpeg"_qs, true);
        const QString local = makeFile(dir, u"usr/local/bin/ffmpeg"_qs, true);
        const QString plain = makeFile(dir, u"usr/bin/ffmpeg"_qs, false);
        const QString folder = dir.filePath(u"folder/ffmpeg"_qs);
        QDir().mkpath(folder);
        const QString missing = dir.filePath(u"missing/ffmpeg"_qs);

        QCOMPARE(FFmpeg::path({homebrew, local, plain}), homebrew);     // first candidate wins
        QCOMPARE(FFmpeg::path({plain, local}), local);                  // not executable: skipped
        QCOMPARE(FFmpeg::path({missing, folder, plain}), std::nullopt); // a folder is not a program
        QCOMPARE(FFmpeg::candidates(), QStringList({u"/opt/homebrew/bin/ffmpeg"_qs,
                                                    u"/usr/local/bin/ffmpeg"_qs, u"/usr/bin/ffmpeg"_qs}));
    }

    void findDevices()
    {
        QList<CaptureDevice> attached{{u"usb-1"_qs, u"Logitech"_qs}, {u"usb-2"_qs, u"Integrated"_qs}};
        std::optional<CaptureDevice> systemDefault = attached[1];
        const CaptureDeviceSystem system{[&] { return attached; }, [&] { return systemDefault; }};

        QCOMPARE(CameraDevices::find(system, QString()), attached[1]);
        QCOMPARE(CameraDevices::find(system, u"usb-1"_qs), attached[0]);
        QCOMPARE(CameraDevices::find(system, u"gone"_qs), std::nullopt); // no fallback to the default

        systemDefault.reset();
        QCOMPARE(CameraDevices::find(system, QString()), attached[0]);
        attached.clear(); // unplugged: the next call sees it
        QVERIFY(system.all().isEmpty());
        QCOMPARE(CameraDevices::find(system, QString()), std::nullopt);
        // Nothing reported: none.
        QCOMPARE(CameraDevices::find(CaptureDeviceSystem(), QString()), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestDevices)
#include "tst_devices.moc"
