// Main-thread cost of showing a delivered picture: the picture surface draws the decoded image
// straight into its rectangle (scaled, cropped, optionally mirrored), with no conversion or copy.
#include "Platform/UI/PictureSurface.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

// What the decoder delivers: 32-bit RGB, the format the raster engine draws without converting.
QImage delivered(int height)
{
    QImage image(height * 16 / 9, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    return image;
}

// One frame: the hand-over to the surface, then the paint into a window-sized backing image.
void paintFrame(benchmark::State& state)
{
    const int height = int(state.range(0));
    const bool mirror = state.range(1) != 0;
    const QImage frame = delivered(height);
    PictureSurface surface;
    surface.resize(400, 225);
    surface.setMirror(mirror);
    QImage backing(surface.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        surface.setImage(frame);
        surface.render(&backing, QPoint(), QRegion(), QWidget::RenderFlags());
        benchmark::DoNotOptimize(backing.constBits());
    }
    state.SetLabel(QStringLiteral("%1p into 400x225%2")
                       .arg(height)
                       .arg(mirror ? QStringLiteral(", mirrored") : QString())
                       .toStdString());
}

} // namespace

// Process time: Qt may spread a scaled drawing over its own threads.
BENCHMARK(paintFrame)
    ->Args({720, 0})
    ->Args({720, 1})
    ->Args({1080, 0})
    ->Args({480, 0})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
