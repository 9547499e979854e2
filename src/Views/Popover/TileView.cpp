#include "Views/Popover/TileView.h"

#include "Browser/Browser.h"
#include "Platform/PlatformText.h"
#include "Stream/StreamController.h"
#include "Views/Common/PictureActions.h"
#include "Views/Common/StaleBadge.h"
#include "Views/Common/StatusOverlay.h"
#include "Views/Common/VideoContent.h"
#include "Views/Popover/NameBadge.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>

TileView::TileView(const CameraSource& source, StreamController& stream, Desktop& desktop, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_stream(&stream)
    , m_desktop(desktop)
    , m_content(new VideoContent(stream, source.mirror, true, this))
    , m_overlay(new StatusOverlay(stream, true, this))
    , m_badge(new NameBadge(source.name, stream, this))
    , m_stale(new StaleBadge(stream, 6, this))
    , m_pictures(new PictureActions(
          stream, [name = source.name] { return name; }, this))
{
    setToolTip(platformText(PlatformText::TileTooltip).arg(source.name));
    setAccessibleName(source.name);
    setCursor(Qt::PointingHandCursor);
}

QMenu* TileView::buildContextMenu()
{
    auto* menu = new QMenu(this);
    const QUuid id = m_source.id;
    menu->addAction(QStringLiteral("Enlarge"), this, [this, id] { emit openRequested(id); });
    if (Browser::canOpen(m_source) && m_stream) {
        QPointer<StreamController> stream = m_stream;
        const CameraSource source = m_source;
        menu->addAction(
            platformText(PlatformText::OpenInBrowser), this,
            [source, stream, &keychain = m_stream->keychain(), &services = m_stream->services(),
             &desktop = m_desktop] { Browser::open(source, stream.data(), keychain, services, desktop); });
    }
    menu->addSeparator();
    if (m_pin)
        menu->addAction(QStringLiteral("Pin"), this, [this, id] { m_pin(id); });
    m_pictures->addTo(menu, false);
    return menu;
}

void TileView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void TileView::resizeEvent(QResizeEvent*)
{
    m_content->setGeometry(rect());
    m_overlay->setGeometry(rect());
    m_badge->fit(width());
    m_badge->raise();
    m_stale->place();
}

void TileView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void TileView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        emit openRequested(m_source.id);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TileView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = buildContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
