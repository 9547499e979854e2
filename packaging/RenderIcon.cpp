// Renders the scalable application icon into a square PNG of a given size, for the icon theme's
// fixed-size folders: `vistrel-render-icon ICON.svg SIZE OUT.png`.

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Checks the arguments, loads the SVG, paints it and saves the result, stopping at the first
// failure with status 2 for bad usage or 1 for a file it cannot read or write.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool ok = false;
    // With a wrong argument count ok stays false, so the check below rejects it just as it does
    // "64px".
    const int size = arguments.size() == 4 ? arguments[2].toInt(&ok) : 0;
    if (!ok || size < 16 || size > 1024) {
        std::fputs("usage: vistrel-render-icon ICON.svg SIZE OUT.png (SIZE 16 to 1024)\n", stderr);
        return 2;
    }
    QSvgRenderer renderer(arguments[1]);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "vistrel-render-icon: cannot read %s\n", qPrintable(arguments[1]));
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, which would show wherever the icon paints nothing.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Given no bounds, the renderer scales the drawing to fill the whole image.
    renderer.render(&painter);
    painter.end();
    if (!image.save(arguments[3], "PNG")) {
        std::fprintf(stderr, "vistrel-render-icon: cannot write %s\n", qPrintable(arguments[3]));
        return 1;
    }
    return 0;
}
