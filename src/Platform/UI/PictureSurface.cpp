#include "Platform/UI/PictureSurface.h"

#include "Platform/TimingLog.h"

#include <QPainter>

PictureSurface::PictureSurface(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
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

void PictureSurface::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    const QRectF source = sourceRect(m_image.size(), QSizeF(size()));
    if (source.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_mirror) {
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(QRectF(rect()), m_image, source);
    if (m_firstPicture) {
        m_firstPicture = false;
        TimingLog::mark("picture-painted");
    }
}
