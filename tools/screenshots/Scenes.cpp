/*
 * Paints each scene with fixed coordinates on a 1280 by 720 canvas, with no random or
 * time-dependent input. draw() picks the scene's painter, then darkens the edges and prints the
 * caption on top. Within a scene later shapes cover earlier ones, so the order of the calls is the
 * order of depth. The painters share one QPainter and pass its pen and brush on as they left them,
 * so each shape relies on the last ones set.
 */
#include "Scenes.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace Scenes {
namespace {

// The scenes' coordinates are mostly literal numbers chosen for this size, so changing these two
// alone does not rescale the pictures.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The picture's width from row `top` to row `bottom`, shading from one colour to the other.
void band(QPainter& p, int top, int bottom, QColor from, QColor to)
{
    // Gradient points are picture coordinates, not relative to the filled rectangle, so both use
    // the same rows. fillRect() leaves the painter's pen and brush alone.
    QLinearGradient gradient(0, top, 0, bottom);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    p.fillRect(0, top, kWidth, bottom - top, gradient);
}

void tree(QPainter& p, QPointF foot, double size, QColor leaves)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5a, 0x43, 0x2e));
    p.drawRect(QRectF(foot.x() - size * 0.06, foot.y() - size * 0.55, size * 0.12, size * 0.55));
    p.setBrush(leaves);
    p.drawEllipse(QPointF(foot.x(), foot.y() - size * 0.85), size * 0.42, size * 0.5);
    p.setBrush(leaves.lighter(112));
    p.drawEllipse(QPointF(foot.x() - size * 0.12, foot.y() - size * 1.0), size * 0.22, size * 0.24);
}

void frontDoor(QPainter& p)
{
    QLinearGradient wall(0, 0, kWidth, 0);
    wall.setColorAt(0, QColor(0xd9, 0xc8, 0xad));
    wall.setColorAt(1, QColor(0xb8, 0xa5, 0x88));
    p.fillRect(0, 0, kWidth, 560, wall);
    // Siding.
    p.setPen(QPen(QColor(0, 0, 0, 28), 2));
    for (int y = 30; y < 560; y += 38)
        p.drawLine(0, y, kWidth, y);
    // The floor of the porch and its mat.
    band(p, 560, kHeight, QColor(0x7a, 0x6a, 0x58), QColor(0x5b, 0x4d, 0x3f));
    // Without this the shapes below would be outlined with the siding's pen.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3f, 0x4a, 0x3a));
    p.drawRoundedRect(QRectF(470, 590, 340, 70), 8, 8);
    // The door in its frame, with panels, a handle and a lamp beside it.
    p.setBrush(QColor(0xf1, 0xec, 0xe2));
    // Frame and door both end at row 568, 8 rows below the wall's edge at 560, so they overlap the
    // floor.
    p.drawRect(QRectF(462, 90, 356, 478));
    p.setBrush(QColor(0x2f, 0x4a, 0x5e));
    p.drawRect(QRectF(490, 115, 300, 453));
    p.setBrush(QColor(0x27, 0x3e, 0x50));
    // Panels start at x 520 and 655 and at rows 150 and 365. The upper ones end at row 330, which
    // leaves a gap of 35 rows where the handle sits.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            p.drawRoundedRect(QRectF(520 + column * 135, 150 + row * 215, 105, 180), 4, 4);
    p.setBrush(QColor(0xd8, 0xb2, 0x52));
    p.drawEllipse(QPointF(755, 350), 11, 11);
    // The gradient fades to nothing at 170, the radius of the ellipse, so the glow has no visible
    // rim. It goes down before the lamp and also tints the door's right side.
    QRadialGradient glow(QPointF(905, 230), 170);
    glow.setColorAt(0, QColor(255, 220, 150, 150));
    glow.setColorAt(1, QColor(255, 220, 150, 0));
    p.setBrush(glow);
    p.drawEllipse(QPointF(905, 230), 170, 170);
    p.setBrush(QColor(0x33, 0x33, 0x33));
    p.drawRoundedRect(QRectF(885, 190, 40, 70), 6, 6);
    p.setBrush(QColor(0xff, 0xe2, 0xa6));
    p.drawRoundedRect(QRectF(892, 200, 26, 46), 4, 4);
    // A plant in a pot.
    p.setBrush(QColor(0xa0, 0x5a, 0x3c));
    p.drawRect(QRectF(230, 470, 110, 100));
    p.setBrush(QColor(0x4f, 0x7d, 0x45));
    p.drawEllipse(QPointF(285, 430), 95, 70);
    p.setBrush(QColor(0x5f, 0x8f, 0x52));
    p.drawEllipse(QPointF(255, 400), 55, 45);
}

void garden(QPainter& p)
{
    band(p, 0, 380, QColor(0x5b, 0x9b, 0xd9), QColor(0xc9, 0xe2, 0xf2));
    QRadialGradient sun(QPointF(1040, 110), 120);
    sun.setColorAt(0, QColor(255, 250, 225));
    sun.setColorAt(0.25, QColor(255, 245, 200, 230));
    sun.setColorAt(1, QColor(255, 245, 200, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(1040, 110), 120, 120);
    QPainterPath hills;
    hills.moveTo(0, 380);
    hills.cubicTo(250, 300, 420, 330, 640, 350);
    // The first curve arrives at (640, 350) heading (220, 20) and this one leaves with the same
    // heading, so the ridge has no kink there.
    hills.cubicTo(860, 370, 1050, 290, kWidth, 330);
    // Closing the shape along the bottom edge covers rows 380 to 420, between the sky and the
    // lawn, which nothing else fills.
    hills.lineTo(kWidth, kHeight);
    hills.lineTo(0, kHeight);
    p.setBrush(QColor(0x7c, 0xa6, 0x6a));
    p.drawPath(hills);
    band(p, 420, kHeight, QColor(0x6f, 0xa8, 0x4f), QColor(0x4b, 0x85, 0x36));
    // A fence along the back.
    p.setBrush(QColor(0xe9, 0xe4, 0xd8));
    p.drawRect(0, 395, kWidth, 8);
    for (int x = 10; x < kWidth; x += 46)
        p.drawRect(x, 365, 14, 60);
    // Bigger trees stand lower in the picture and so look nearer; drawn after the fence, they
    // stand in front of it.
    tree(p, {180, 470}, 260, QColor(0x3e, 0x7a, 0x3c));
    tree(p, {1110, 450}, 200, QColor(0x47, 0x82, 0x40));
    tree(p, {860, 430}, 120, QColor(0x52, 0x8c, 0x48));
    // A path of stones and a bench.
    p.setBrush(QColor(0xbd, 0xb5, 0xa6));
    // The stones shrink as they climb: from 48 by 16 at (560, 680) to 23 by 8.5 at (685, 440), in
    // radii.
    for (int i = 0; i < 6; ++i)
        p.drawEllipse(QPointF(560 + i * 25, kHeight - 40 - i * 48), 48 - i * 5, 16 - i * 1.5);
    p.setBrush(QColor(0x8a, 0x5d, 0x3b));
    p.drawRect(QRectF(760, 500, 220, 18));
    p.drawRect(QRectF(760, 470, 220, 12));
    p.drawRect(QRectF(775, 518, 12, 40));
    p.drawRect(QRectF(953, 518, 12, 40));
}

void driveway(QPainter& p)
{
    band(p, 0, 330, QColor(0x87, 0xa9, 0xc9), QColor(0xe4, 0xe0, 0xd6));
    p.setPen(Qt::NoPen);
    // The house across the street.
    p.setBrush(QColor(0x9e, 0x6b, 0x56));
    p.drawRect(QRectF(120, 170, 520, 200));
    p.setBrush(QColor(0x4a, 0x4f, 0x57));
    p.drawPolygon(QPolygonF{{90, 180}, {380, 60}, {670, 180}});
    p.setBrush(QColor(0xf5, 0xe9, 0xc8));
    for (int x : {170, 300, 500})
        p.drawRect(QRectF(x, 215, 80, 70));
    tree(p, {900, 360}, 230, QColor(0x5b, 0x7f, 0x4a));
    // Lawn, the street and the driveway coming towards the camera.
    p.fillRect(0, 330, kWidth, kHeight - 330, QColor(0x76, 0x9a, 0x5a));
    p.fillRect(0, 370, kWidth, 60, QColor(0x6b, 0x6e, 0x72));
    p.setBrush(QColor(0x9b, 0x9a, 0x96));
    p.drawPolygon(QPolygonF{{520, 430}, {820, 430}, {1180, kHeight}, {180, kHeight}});
    // A car on the driveway.
    p.setBrush(QColor(0x22, 0x22, 0x26));
    // The body, drawn next, ends at row 640, the wheels' centre, and hides their upper halves. The
    // hubs come last to show whole.
    p.drawEllipse(QPointF(470, 640), 48, 48);
    p.drawEllipse(QPointF(850, 640), 48, 48);
    QPainterPath body;
    body.addRoundedRect(QRectF(380, 520, 560, 120), 40, 40);
    p.setBrush(QColor(0xb9, 0x2e, 0x34));
    p.drawPath(body);
    p.drawPolygon(QPolygonF{{470, 525}, {540, 450}, {790, 450}, {860, 525}});
    p.setBrush(QColor(0xb8, 0xcd, 0xdc));
    p.drawPolygon(QPolygonF{{500, 522}, {555, 465}, {775, 465}, {830, 522}});
    p.setBrush(QColor(0x8f, 0x8f, 0x8f));
    p.drawEllipse(QPointF(470, 640), 20, 20);
    p.drawEllipse(QPointF(850, 640), 20, 20);
}

void garage(QPainter& p)
{
    // A camera's night picture: grey, lit from above.
    p.fillRect(0, 0, kWidth, 470, QColor(0x4a, 0x4a, 0x4a));
    band(p, 470, kHeight, QColor(0x5e, 0x5e, 0x5e), QColor(0x3a, 0x3a, 0x3a));
    p.setPen(Qt::NoPen);
    // Shelves with boxes, a workbench and a bicycle on the wall.
    p.setBrush(QColor(0x70, 0x70, 0x70));
    for (int y : {130, 260, 390})
        p.drawRect(QRectF(70, y, 380, 14));
    p.drawRect(QRectF(70, 120, 12, 350));
    p.drawRect(QRectF(438, 120, 12, 350));
    p.setBrush(QColor(0x8c, 0x8c, 0x8c));
    // The top and height of each box add up to a shelf's row, such as 70 + 60 = 130, so that it
    // rests on the shelf.
    for (const QRectF& box : {QRectF(95, 70, 110, 60), QRectF(230, 85, 90, 45), QRectF(110, 190, 150, 70),
                              QRectF(290, 215, 120, 45), QRectF(100, 330, 90, 60), QRectF(220, 310, 190, 80)})
        p.drawRect(box);
    p.setBrush(QColor(0x66, 0x66, 0x66));
    p.drawRect(QRectF(760, 380, 440, 26));
    p.drawRect(QRectF(780, 406, 18, 130));
    p.drawRect(QRectF(1160, 406, 18, 130));
    p.setPen(QPen(QColor(0xa8, 0xa8, 0xa8), 9));
    // Without a brush the wheels are rings with the wall showing through.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(840, 230), 75, 75);
    p.drawEllipse(QPointF(1080, 230), 75, 75);
    p.drawPolyline(QList<QPointF>{{840, 230}, {930, 150}, {1040, 150}, {1080, 230}});
    p.drawLine(QPointF(930, 150), QPointF(960, 230));
    p.drawLine(QPointF(960, 230), QPointF(1040, 150));
    p.setPen(Qt::NoPen);
    // The lamp's light on the floor.
    QRadialGradient light(QPointF(640, 520), 420);
    light.setColorAt(0, QColor(255, 255, 255, 60));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(light);
    p.drawEllipse(QPointF(640, 520), 420, 260);
}

// The caption and clock, white on a faint shadow, as cameras print them.
void overlay(QPainter& p, const QString& caption)
{
    QFont font;
    // Pixels rather than points, so the size does not depend on the display's resolution.
    font.setPixelSize(30);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    const auto text = [&](const QRect& box, int flags, const QString& line) {
        // The shadow is drawn first, 2 pixels right and down, for the white text to cover.
        p.setPen(QColor(0, 0, 0, 150));
        p.drawText(box.translated(2, 2), flags, line);
        p.setPen(QColor(255, 255, 255, 235));
        p.drawText(box, flags, line);
    };
    const QRect box(28, 20, kWidth - 56, 50);
    text(box, Qt::AlignLeft | Qt::AlignVCenter, caption.toUpper());
    text(box, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("2027-01-04  08:15:32"));
}

void vignette(QPainter& p)
{
    // The radius is 896, so shading begins about 538 pixels from the centre. The middle of the top
    // edge, 360 away, stays clear; a corner, 734 away, gets an alpha of about 49.
    QRadialGradient shade(QPointF(kWidth / 2.0, kHeight / 2.0), kWidth * 0.7);
    shade.setColorAt(0.6, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, 90));
    p.fillRect(0, 0, kWidth, kHeight, shade);
}

} // namespace

// Needs a QGuiApplication, as the caption is drawn with a font.
QImage draw(Scene scene, const QString& caption)
{
    // The new image's pixels are uninitialised, so each scene has to paint the whole canvas, as
    // must one added to the switch.
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    switch (scene) {
    case Scene::FrontDoor: frontDoor(p); break;
    case Scene::Garden: garden(p); break;
    case Scene::Driveway: driveway(p); break;
    case Scene::Garage: garage(p); break;
    }
    vignette(p);
    overlay(p, caption);
    p.end();
    // Converted after the vignette and caption, so they turn grey as well, then back so that every
    // scene is returned as RGB32.
    return scene == Scene::Garage
               ? image.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGB32)
               : image;
}

} // namespace Scenes
