/*
 * Lays out one camera's picture inside a widget of fixed size and keeps it in step with the
 * stream. Changes of aspect, source and status all lead to refresh(), which sets the mirroring,
 * the accessible texts and the widget's size, then runs the layout in resizeEvent(). Both take the
 * picture's size from pictureFrame(), so the widget's height and the frame inside it agree. The
 * stream is held by a guarded pointer; once it is gone, both return early and the last layout
 * stays.
 */
#include "Views/Popover/SingleView.h"

#include "Stream/StreamController.h"
#include "Views/Common/Appearance.h"
#include "Views/Common/PictureActions.h"
#include "Views/Common/StaleBadge.h"
#include "Views/Common/StatusDot.h"
#include "Views/Common/StatusOverlay.h"
#include "Views/Common/VideoContent.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>

#include <cmath>

SingleView::SingleView(StreamController& stream, bool fallbackMirror, double width, QWidget* parent)
    : QWidget(parent)
    , m_stream(&stream)
    , m_fallbackMirror(fallbackMirror)
    , m_width(width)
    , m_frame(new QWidget(this))
    , m_content(new VideoContent(stream, false, false, m_frame))
    , m_overlay(new StatusOverlay(stream, false, m_frame))
    , m_stale(new StaleBadge(stream, 8, m_frame))
    , m_pictures(new PictureActions(
          stream, [this] { return m_stream && m_stream->source() ? m_stream->source()->name : QString(); },
          m_frame))
{
    m_overlay->setContent(m_content);
    // The frame clips its children to the picture rectangle.
    m_frame->setAutoFillBackground(true);
    QPalette black = m_frame->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_frame->setPalette(black);
    connect(&stream, &StreamController::aspectChanged, this, &SingleView::refresh);
    connect(&stream, &StreamController::sourceChanged, this, &SingleView::refresh);
    connect(&stream, &StreamController::statusChanged, this, &SingleView::refresh);
    refresh();
}

QSize SingleView::pictureFrame(double aspect, double width)
{
    // An aspect that is NaN or infinite counts as 16:9. The floor of 0.2 keeps zero and negative
    // values out of the division below.
    const double a = std::max(std::isfinite(aspect) ? aspect : 16.0 / 9.0, 0.2);
    const double natural = width / a;
    const double maxHeight = 1.25 * width;
    // At a width of 320 the height may reach 400. An aspect of 16:9 gives 320 × 180; an aspect of
    // 0.5 would be 640 tall, so the height stops at 400 and the width shrinks to 200.
    if (natural <= maxHeight)
        return {roundPoints(width), roundPoints(natural)};
    return {roundPoints(a * maxHeight), roundPoints(maxHeight)};
}

QRect SingleView::pictureRect() const { return m_frame->geometry(); }

void SingleView::setFallbackMirror(bool mirror)
{
    m_fallbackMirror = mirror;
    refresh();
}

void SingleView::setAddCamera(std::function<void()> addCamera)
{
    m_overlay->setAddCamera(std::move(addCamera));
}

void SingleView::setWidth(double width)
{
    m_width = width;
    refresh();
}

void SingleView::refresh()
{
    if (!m_stream)
        return;
    const std::optional<CameraSource>& source = m_stream->source();
    m_content->setMirror(source ? source->mirror : m_fallbackMirror);
    // What a screen reader says of the picture: whose it is, and how it is.
    setAccessibleName(source ? (source->name.isEmpty() ? QStringLiteral("Untitled") : source->name)
                             : QStringLiteral("No camera"));
    setAccessibleDescription(StatusDot::describe(m_stream->status()));
    const QSize picture = pictureFrame(m_stream->aspect(), m_width);
    setFixedSize(roundPoints(m_width), picture.height());
    // An unchanged fixed size brings no resize event, yet the picture may differ: at width 320,
    // aspects of 0.5 and 0.6 are both 400 tall but 200 and 240 wide. So the layout is run by hand;
    // the handler doesn't use its event, and null will do.
    resizeEvent(nullptr);
}

void SingleView::resizeEvent(QResizeEvent*)
{
    if (!m_stream)
        return;
    const QSize picture = pictureFrame(m_stream->aspect(), m_width);
    const QRect frame(QPoint((width() - picture.width()) / 2, 0), picture);
    m_frame->setGeometry(frame);
    m_content->setGeometry(m_frame->rect());
    m_overlay->setGeometry(m_frame->rect());
    m_stale->place();
}

QMenu* SingleView::buildContextMenu()
{
    auto* menu = new QMenu(this);
    m_pictures->addTo(menu, true);
    if (m_pin && m_stream && m_stream->source()) {
        menu->addSeparator();
        // The id is copied now, because the source may change or go away while the menu is open.
        const QUuid id = m_stream->source()->id;
        menu->addAction(QStringLiteral("Pin"), this, [this, id] { m_pin(id); });
    }
    return menu;
}

void SingleView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = buildContextMenu();
    // The menu is a child of this view, so without this each right-click would leave one behind
    // until the view goes. popup() returns at once, which rules out deleting it here.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void SingleView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}
