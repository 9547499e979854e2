#pragma once

#include <QImage>
#include <QWidget>

// Draws the latest decoded picture, scaled to fill the widget with its aspect ratio kept
// (the overflow is cut off) and optionally mirrored. Painting only draws the already-decoded
// image into the widget: no decoding, conversion or scaled copies on the main thread.
class PictureSurface : public QWidget {
    Q_OBJECT
public:
    explicit PictureSurface(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    void setMirror(bool mirror);
    bool mirror() const { return m_mirror; }

    // The part of an image of `imageSize` that fills `target` with the aspect ratio kept.
    static QRectF sourceRect(const QSize& imageSize, const QSizeF& target);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    bool m_mirror = false;
    bool m_firstPicture = false; // a picture after none, not yet painted
};
