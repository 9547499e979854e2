// vistrel's command line as a user meets it: --version and --help answer without a display, and
// the manual page describes every option and kind that the help names.

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// The real binary with no display, no session bus and no platform chosen: where --version and
// --help run from a terminal or a package's check.
Run vistrel(const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(qEnvironmentVariable("VISTREL_BINARY"), arguments);
    Run run;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The terms the manual page's source describes: the bold words of each line that starts with one
// and is followed by an indented text ("*-h*, *--help*" gives "-h" and "--help"); a synopsis
// names options without describing them.
QStringList manualTerms()
{
    QFile file(QStringLiteral(VISTREL_MANUAL_SOURCE));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList terms;
    static const QRegularExpression bold(QStringLiteral(R"(\*([^*\s]+)\*)"));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].startsWith(u'*') && lines[i + 1].startsWith(u'\t'))
            for (const auto& match : bold.globalMatch(lines[i]))
                terms.append(match.captured(1));
    return terms;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void answersWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("start");
        QTest::newRow("--version") << QStringList{u"--version"_qs} << u"vistrel " VISTREL_VERSION "\n"_qs;
        QTest::newRow("--help") << QStringList{u"--help"_qs} << u"Usage: vistrel "_qs;
        QTest::newRow("-h beside another option")
            << QStringList{u"--open"_qs, u"-h"_qs} << u"Usage: vistrel "_qs;
    }

    void answersWithoutDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, start);
        const Run run = vistrel(arguments);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith(start), qPrintable(run.out));
        QCOMPARE(run.err, QString());
        if (arguments.first() == u"--version")
            QCOMPARE(run.out, start);
    }

    // Adding an option to the help without a word in docs/vistrel.1.scd fails here.
    void manualPageDescribesEveryOptionAndKind()
    {
        const Run help = vistrel({u"--help"_qs});
        QCOMPARE(help.exitCode, 0);
        const QStringList terms = manualTerms();
        QVERIFY2(!terms.isEmpty(), "cannot read " VISTREL_MANUAL_SOURCE);

        QStringList named;
        static const QRegularExpression option(QStringLiteral(R"((?<![\w-])(--?[a-z][a-z-]*))"));
        for (const auto& match : option.globalMatch(help.out))
            named.append(match.captured(1));
        static const QRegularExpression kinds(QStringLiteral(R"(KIND: ([a-z, ]+);)"));
        const auto kindList = kinds.match(help.out);
        QVERIFY2(kindList.hasMatch(), "the help lists the kinds after \"KIND: \"");
        named += kindList.captured(1).split(QStringLiteral(", "));
        named.removeDuplicates();
        QVERIFY(named.contains(u"--probe"_qs) && named.contains(u"--timeout"_qs) &&
                named.contains(u"ffmpeg"_qs));

        QStringList missing;
        for (const QString& name : std::as_const(named))
            if (!terms.contains(name))
                missing.append(name);
        QVERIFY2(missing.isEmpty(),
                 qPrintable(u"not described in docs/vistrel.1.scd: "_qs + missing.join(u", "_qs)));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
