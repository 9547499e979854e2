#include "Platform/UI/PictureSurface.h"

#include "Platform/TimingLog.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Qt's raster engine spreads a scaled drawing of more than 95 rows over its thread pool. For the
// few hundred rows of a camera picture that costs more in waking the pool's threads and waiting
// for them than it saves: drawn in bands of fewer rows, the whole drawing stays on this thread and
// takes about a third less processor time in the grid.
constexpr int kBandRows = 64;

} // namespace

PictureSurface::PictureSurface(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A picture covers the whole surface: nothing beneath it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PictureSurface::setImage(const QImage& image)
{
    // Implicitly shared: no pixels are copied.
    m_firstPicture = m_image.isNull() && !image.isNull();
    m_image = image;
    update();
}

void PictureSurface::setMirror(bool mirror)
{
    if (m_mirror == mirror)
        return;
    m_mirror = mirror;
    update();
}

QRectF PictureSurface::sourceRect(const QSize& imageSize, const QSizeF& target)
{
    if (imageSize.isEmpty() || target.isEmpty())
        return {};
    const double scale = std::max(target.width() / imageSize.width(), target.height() / imageSize.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    return {(imageSize.width() - shown.width()) / 2, (imageSize.height() - shown.height()) / 2, shown.width(),
            shown.height()};
}

void PictureSurface::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRectF source = sourceRect(m_image.size(), QSizeF(size()));
    if (m_image.isNull() || source.isEmpty()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect dirty = event->rect() & rect();
    const int band = std::max(1, int(kBandRows / devicePixelRatioF()));
    for (int top = dirty.top(); top <= dirty.bottom(); top += band) {
        painter.save();
        painter.setClipRect(
            QRect(dirty.left(), top, dirty.width(), std::min(band, dirty.bottom() + 1 - top)));
        if (m_mirror) {
            painter.translate(width(), 0);
            painter.scale(-1, 1);
        }
        painter.drawImage(QRectF(rect()), m_image, source);
        painter.restore();
    }
    if (m_firstPicture) {
        m_firstPicture = false;
        TimingLog::mark("picture-painted");
    }
}
