/*
 * Lays camera tiles out in centred rows and moves the keyboard between them, or shows a hint when
 * there are no tiles. setTiles() matches the new list against the existing views, reuses those
 * that fit and ends in relayout(), which fixes the widget's own size from the width, the gap and
 * the tile count. geometry() is the one source of the column count, so drawing and arrow-key
 * movement agree on the rows. The callbacks for opening, pinning and adding a camera are kept as
 * members and may be empty.
 */
#include "Views/Popover/GridView.h"

#include "Views/Common/Appearance.h"
#include "Views/Popover/TileView.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

GridView::GridView(const QList<Viewer::Tile>& tiles, double width, std::function<void(const QUuid&)> onOpen,
                   double gap, Desktop& desktop, QWidget* parent)
    : QWidget(parent)
    , m_width(width)
    , m_gap(gap)
    , m_onOpen(std::move(onOpen))
    , m_desktop(desktop)
    , m_hintArea(new QWidget(this))
    , m_hint(new QLabel(QStringLiteral("Pick cameras for the grid from the menu below."), m_hintArea))
    , m_add(new QPushButton(QStringLiteral("Add Camera\u2026"), m_hintArea))
{
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    QPalette hintPalette = m_hint->palette();
    hintPalette.setColor(QPalette::WindowText, Colors::hintText);
    m_hint->setPalette(hintPalette);
    m_add->setPalette(overlayPalette(m_add->palette()));
    QFont small = m_add->font();
    small.setPixelSize(11);
    m_add->setFont(small);
    m_add->setFocusPolicy(Qt::TabFocus);
    m_add->hide();
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_addCamera)
            m_addCamera();
    });
    auto* stack = new QVBoxLayout(m_hintArea);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(8);
    stack->addStretch(1);
    stack->addWidget(m_hint);
    stack->addWidget(m_add, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    // Comes last because it ends in relayout(), which needs the hint area and decides between it
    // and the tiles.
    setTiles(tiles);
}

void GridView::setAddCamera(std::function<void()> addCamera)
{
    m_addCamera = std::move(addCamera);
    // The button needs both a callback and an empty camera list. m_hasCameras starts as true, so
    // the button stays hidden until setHasCameras(false) is called, whichever setter runs first.
    m_add->setVisible(m_addCamera && !m_hasCameras);
}

void GridView::setHasCameras(bool hasCameras)
{
    m_hasCameras = hasCameras;
    m_add->setVisible(m_addCamera && !m_hasCameras);
}

GridView::Geometry GridView::geometry(qsizetype count, double width, double gap)
{
    Geometry g;
    // Up to one tile gives one column, two to four give two, and five or more give three.
    g.columns = count < 2 ? 1 : (count <= 4 ? 2 : 3);
    // Rounded down so that a full row never exceeds the width: five tiles in 480 with a gap of 2
    // give (480 - 4) / 3 = 158.67, so 158 each. A width smaller than the gaps would go negative,
    // hence the clamp to 0 below.
    const int tileWidth = int(std::floor((width - (g.columns - 1) * gap) / g.columns));
    g.tile = QSize(std::max(tileWidth, 0), roundPoints(9.0 * std::max(tileWidth, 0) / 16.0));
    return g;
}

double GridView::hintHeight(double width) { return width * 9.0 / 16.0 / 2.0; }

void GridView::setTiles(const QList<Viewer::Tile>& tiles)
{
    QList<TileView*> old = m_views;
    QList<TileView*> next;
    for (const Viewer::Tile& tile : tiles) {
        // A view is reused only if both its controller and its camera record are unchanged; an
        // edited record gets a new view even on the same controller.
        auto same = std::find_if(old.begin(), old.end(), [&](TileView* view) {
            return view->stream() == tile.stream.get() && view->source() == tile.source;
        });
        if (same != old.end()) {
            next.append(*same);
            // Taken out so that no view serves two tiles; whatever is left in `old` after the loop
            // has been dropped.
            old.erase(same);
            continue;
        }
        auto* view = new TileView(tile.source, *tile.stream, m_desktop, this);
        // A view made later still gets the pin callback, which setPin() keeps in m_pin for this
        // purpose.
        view->setPin(m_pin);
        connect(view, &TileView::openRequested, this, [this](const QUuid& id) {
            if (m_onOpen)
                m_onOpen(id);
        });
        connect(view, &TileView::neighbourRequested, this,
                [this, view](int steps, int rows) { focusNeighbour(view, steps, rows); });
        // Qt does not show a child by itself when it is added to a parent that is already visible.
        view->show();
        next.append(view);
    }
    // Views of dropped tiles may be the sender of the click that dropped them.
    for (TileView* view : std::as_const(old)) {
        view->hide();
        view->deleteLater();
    }
    m_views = next;
    // Tab goes through the tiles in the order they are shown.
    for (qsizetype i = 1; i < m_views.size(); ++i)
        setTabOrder(m_views[i - 1], m_views[i]);
    relayout();
}

void GridView::focusNeighbour(TileView* from, int steps, int rows)
{
    const qsizetype at = m_views.indexOf(from);
    // A dropped view lives on until its deferred deletion but is no longer in the list, so a
    // request from it ends here.
    if (at < 0)
        return;
    const qsizetype count = m_views.size();
    const int columns = geometry(count, m_width, m_gap).columns;
    // Steps follow the list, so moving right from the end of a row lands on the first tile of the
    // next one.
    qsizetype to = at + steps;
    if (rows != 0) {
        const qsizetype row = at / columns + rows;
        const qsizetype lastRow = (count - 1) / columns;
        if (row < 0 || row > lastRow)
            return;
        // Into a shorter last row: its nearest tile.
        to = std::min(row * columns + at % columns, count - 1);
    }
    // A step before the first tile or past the last one leaves the focus where it is; there is no
    // wrap-around.
    if (to >= 0 && to < count)
        m_views[to]->setFocus(Qt::TabFocusReason);
}

void GridView::focusFirstTile()
{
    if (!m_views.isEmpty())
        m_views.first()->setFocus(Qt::OtherFocusReason);
}

void GridView::setWidth(double width)
{
    m_width = width;
    relayout();
}

void GridView::relayout()
{
    const int width = roundPoints(m_width);
    if (m_views.isEmpty()) {
        // With no tiles the grid still needs a size of its own, since the parent's layout follows
        // it; the hint area fills it completely.
        const int height = int(std::ceil(hintHeight(m_width)));
        setFixedSize(width, height);
        m_hintArea->setGeometry(0, 0, width, height);
        m_hintArea->show();
        return;
    }
    m_hintArea->hide();
    const Geometry g = geometry(m_views.size(), m_width, m_gap);
    const int gap = roundPoints(m_gap);
    // Division rounded up: five tiles in three columns make (5 + 2) / 3 = 2 rows.
    const qsizetype rows = (m_views.size() + g.columns - 1) / g.columns;
    setFixedSize(width, int(rows * g.tile.height() + (rows - 1) * gap));
    for (qsizetype i = 0; i < m_views.size(); ++i) {
        const qsizetype row = i / g.columns;
        // Only the last row can hold fewer tiles than there are columns. Each row is centred by
        // its own width: two tiles of 158 with a gap of 2 take 318, so in a width of 480 they
        // start at 81 and 241.
        const qsizetype inRow = std::min<qsizetype>(g.columns, m_views.size() - row * g.columns);
        const int rowWidth = int(inRow * g.tile.width() + (inRow - 1) * gap);
        const int left = (width - rowWidth) / 2;
        const int x = left + int(i % g.columns) * (g.tile.width() + gap);
        const int y = int(row) * (g.tile.height() + gap);
        m_views[i]->setGeometry(QRect(QPoint(x, y), g.tile));
    }
}

void GridView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // This is what shows as the gaps between tiles, beside a short row and behind the hint.
    painter.fillRect(rect(), Qt::black);
}

void GridView::setPin(std::function<void(const QUuid&)> pin)
{
    m_pin = std::move(pin);
    for (TileView* view : std::as_const(m_views))
        view->setPin(m_pin);
}
