#include "App/CommandLine.h"
#include "Sources/SourceStore.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine line = CommandLine::parse(arguments);

    if (line.help) {
        QTextStream(stdout) << CommandLine::usage();
        return 0;
    }
    if (!line.unknown.isEmpty() && !line.probe) {
        QTextStream(stderr) << "vistrel: unknown option " << line.unknown.first() << "\n" << CommandLine::usage();
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("vistrel"));
    QApplication::setApplicationName(QStringLiteral("vistrel"));
    QApplication::setQuitOnLastWindowClosed(false);
    SourceStore::shared();
    return app.exec();
}
