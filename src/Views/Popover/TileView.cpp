/*
 * Shows one camera of the grid as a stack of child widgets and turns mouse, keyboard and screen
 * reader input into signals. A left click, Enter or Space and an accessible press end in
 * openRequested() with the id of the source copied at construction; arrow keys go out as
 * neighbourRequested(), and moving the focus is left to the receiver. The mouse and key press
 * handlers replace those of QAbstractButton without calling them, so clicked() doesn't fire for
 * them and one click isn't reported twice.
 */
#include "Views/Popover/TileView.h"

#include "Browser/Browser.h"
#include "Platform/PlatformText.h"
#include "Stream/StreamController.h"
#include "Views/Common/PictureActions.h"
#include "Views/Common/StaleBadge.h"
#include "Views/Common/StatusDot.h"
#include "Views/Common/StatusOverlay.h"
#include "Views/Common/VideoContent.h"
#include "Views/Popover/NameBadge.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

namespace {

// The keyboard's ring around a tile, drawn over its picture and texts.
class FocusRing : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
        // The pen is 3 wide and centred on its path, so an inset of 1.5 keeps the whole stroke
        // inside the widget instead of clipping its outer half.
        painter.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
    }
};

} // namespace

TileView::TileView(const CameraSource& source, StreamController& stream, Desktop& desktop, QWidget* parent)
    : QAbstractButton(parent)
    , m_source(source)
    , m_stream(&stream)
    , m_desktop(desktop)
    , m_content(new VideoContent(stream, source.mirror, true, this))
    , m_overlay(new StatusOverlay(stream, true, this))
    , m_badge(new NameBadge(source.name, stream, this))
    , m_ring(new FocusRing(this))
    , m_stale(new StaleBadge(stream, 6, this))
    , m_pictures(new PictureActions(
          stream, [name = source.name] { return name; }, this))
{
    m_overlay->setContent(m_content);
    // The ring spans the whole tile while it is shown and would otherwise take the clicks meant
    // for the tile.
    m_ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ring->hide();
    setToolTip(platformText(PlatformText::TileTooltip).arg(source.name));
    setAccessibleName(source.name.isEmpty() ? QStringLiteral("Untitled") : source.name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A screen reader's press, as a click.
    connect(this, &QAbstractButton::clicked, this, [this] { emit openRequested(m_source.id); });
    connect(&stream, &StreamController::statusChanged, this, &TileView::refreshDescription);
    refreshDescription();
}

void TileView::refreshDescription()
{
    // The stream may be gone before the tile; it is then described as idle.
    const StreamStatus status = m_stream ? m_stream->status() : StreamStatus::idle();
    setAccessibleDescription(StatusDot::describe(status) + QStringLiteral(". Enter shows it large."));
}

void TileView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        // Enter on the number pad carries KeypadModifier, so that one is let through. With Shift,
        // Ctrl or Alt held the key isn't taken and goes on to the parent.
        if (event->modifiers() & ~Qt::KeypadModifier)
            break;
        emit openRequested(m_source.id);
        return;
    // Key events start out accepted, so returning without ignore() keeps the arrows from reaching
    // the parent as well.
    case Qt::Key_Left: emit neighbourRequested(-1, 0); return;
    case Qt::Key_Right: emit neighbourRequested(1, 0); return;
    case Qt::Key_Up: emit neighbourRequested(0, -1); return;
    case Qt::Key_Down: emit neighbourRequested(0, 1); return;
    default: break;
    }
    // Escape and the rest go on to the popover.
    event->ignore();
}

void TileView::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    m_ring->setGeometry(rect());
    m_ring->show();
    m_ring->raise();
}

void TileView::focusOutEvent(QFocusEvent* event)
{
    QAbstractButton::focusOutEvent(event);
    m_ring->hide();
}

QMenu* TileView::buildContextMenu()
{
    auto* menu = new QMenu(this);
    const QUuid id = m_source.id;
    menu->addAction(QStringLiteral("Enlarge"), this, [this, id] { emit openRequested(id); });
    if (Browser::canOpen(m_source) && m_stream) {
        // The action may run after the stream has gone, so it holds a guarded pointer and its own
        // copy of the source. The keychain, services and desktop are captured by reference and
        // have to outlive the menu.
        QPointer<StreamController> stream = m_stream;
        const CameraSource source = m_source;
        menu->addAction(
            platformText(PlatformText::OpenInBrowser), this,
            [source, stream, &keychain = m_stream->keychain(), &services = m_stream->services(),
             &desktop = m_desktop] { Browser::open(source, stream.data(), keychain, services, desktop); });
    }
    menu->addSeparator();
    // The callback is tested here, while the menu is built; the action then calls whatever m_pin
    // holds when it is chosen.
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
    // The order of the raises sets the stacking: the name goes above the picture and the overlay,
    // and the ring comes last so that it lies over everything.
    m_badge->raise();
    m_stale->place();
    m_ring->setGeometry(rect());
    m_ring->raise();
}

void TileView::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press keeps the click with the tile; other buttons pass on to the parent. The
    // button's own pressed state isn't touched.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        event->ignore();
}

void TileView::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the tile opens nothing, so a click can be called off by dragging away
    // before the release.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        emit openRequested(m_source.id);
        return;
    }
    event->ignore();
}

void TileView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = buildContextMenu();
    // Each request builds a new menu as a child of the tile; deleting it on close stops them from
    // piling up.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
