#include "Views/Popover/PopoverView.h"

#include "Browser/Browser.h"
#include "Platform/PlatformText.h"
#include "Platform/Settings.h"
#include "Platform/UI/MenuText.h"
#include "Platform/UI/PictureSurface.h"
#include "Platform/UI/Symbols.h"
#include "Platform/UI/SystemDesktop.h"
#include "Platform/UI/VideoSurface.h"
#include "Sources/SourceStore.h"
#include "Stream/StreamController.h"
#include "Views/Common/Appearance.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

void fillBlack(QWidget* widget)
{
    QPainter painter(widget);
    painter.fillRect(widget->rect(), Qt::black);
}

QToolButton* iconButton(QWidget* parent, const QString& accessibleName)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIconSize({16, 16});
    button->setAccessibleName(accessibleName);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

// ---------------------------------------------------------------------------------------------

SingleView::SingleView(StreamController& stream, bool fallbackMirror, double width, QWidget* parent)
    : QWidget(parent)
    , m_stream(&stream)
    , m_fallbackMirror(fallbackMirror)
    , m_width(width)
    , m_frame(new QWidget(this))
    , m_content(new VideoContent(stream, false, false, m_frame))
    , m_overlay(new StatusOverlay(stream, false, m_frame))
{
    // The frame clips its children to the picture rectangle.
    m_frame->setAutoFillBackground(true);
    QPalette black = m_frame->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_frame->setPalette(black);
    connect(&stream, &StreamController::aspectChanged, this, &SingleView::refresh);
    connect(&stream, &StreamController::sourceChanged, this, &SingleView::refresh);
    refresh();
}

QSize SingleView::pictureFrame(double aspect, double width)
{
    const double a = std::max(std::isfinite(aspect) ? aspect : 16.0 / 9.0, 0.2);
    const double natural = width / a;
    const double maxHeight = 1.25 * width;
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
    const QSize picture = pictureFrame(m_stream->aspect(), m_width);
    setFixedSize(roundPoints(m_width), picture.height());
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
}

void SingleView::paintEvent(QPaintEvent*) { fillBlack(this); }

// ---------------------------------------------------------------------------------------------

namespace {
constexpr int kBadgeDot = 6;
constexpr int kBadgeSpacing = 5;
constexpr int kBadgePadX = 7;
constexpr int kBadgePadY = 3;
constexpr int kBadgeMargin = 6;
} // namespace

NameBadge::NameBadge(QString name, StreamController& stream, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_stream(&stream)
{
    setFont(textFont(TextStyle::Caption));
    connect(&stream, &StreamController::statusChanged, this, qOverload<>(&QWidget::update));
}

void NameBadge::fit(int tileWidth)
{
    const QFontMetrics metrics(font());
    const int maxText = std::max(0, tileWidth - 2 * kBadgeMargin - 2 * kBadgePadX - kBadgeDot - kBadgeSpacing);
    m_shown = metrics.elidedText(m_name, Qt::ElideRight, maxText);
    const int textWidth = metrics.horizontalAdvance(m_shown);
    const int height = std::max(metrics.height(), kBadgeDot) + 2 * kBadgePadY;
    const int width = 2 * kBadgePadX + kBadgeDot + kBadgeSpacing + textWidth;
    const int tileHeight = parentWidget() ? parentWidget()->height() : height + 2 * kBadgeMargin;
    setGeometry(kBadgeMargin, tileHeight - kBadgeMargin - height, width, height);
    update();
}

void NameBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colors::badgeBackground);
    const QRectF capsule = QRectF(rect());
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);

    const double dotTop = (height() - kBadgeDot) / 2.0;
    painter.setBrush(statusColor(m_stream ? m_stream->status() : StreamStatus::idle()));
    painter.drawEllipse(QRectF(kBadgePadX, dotTop, kBadgeDot, kBadgeDot));

    painter.setPen(Qt::white);
    const QRect text(kBadgePadX + kBadgeDot + kBadgeSpacing, 0, width(), height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_shown);
}

// ---------------------------------------------------------------------------------------------

TileView::TileView(const CameraSource& source, StreamController& stream, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_stream(&stream)
    , m_content(new VideoContent(stream, source.mirror, true, this))
    , m_overlay(new StatusOverlay(stream, true, this))
    , m_badge(new NameBadge(source.name, stream, this))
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
    if (Browser::canOpen(m_source)) {
        QPointer<StreamController> stream = m_stream;
        const CameraSource source = m_source;
        menu->addAction(platformText(PlatformText::OpenInBrowser), this,
                        [source, stream] { Browser::open(source, stream.data(), SystemDesktop::shared()); });
    }
    return menu;
}

void TileView::paintEvent(QPaintEvent*) { fillBlack(this); }

void TileView::resizeEvent(QResizeEvent*)
{
    m_content->setGeometry(rect());
    m_overlay->setGeometry(rect());
    m_badge->fit(width());
    m_badge->raise();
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

// ---------------------------------------------------------------------------------------------

GridView::GridView(const QList<Viewer::Tile>& tiles, double width, std::function<void(const QUuid&)> onOpen,
                   double gap, QWidget* parent)
    : QWidget(parent)
    , m_width(width)
    , m_gap(gap)
    , m_onOpen(std::move(onOpen))
    , m_hint(new QLabel(QStringLiteral("Pick cameras for the grid from the menu below."), this))
{
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    QPalette hintPalette = m_hint->palette();
    hintPalette.setColor(QPalette::WindowText, Colors::hintText);
    m_hint->setPalette(hintPalette);
    setTiles(tiles);
}

GridView::Geometry GridView::geometry(qsizetype count, double width, double gap)
{
    Geometry g;
    g.columns = count < 2 ? 1 : (count <= 4 ? 2 : 3);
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
        auto same = std::find_if(old.begin(), old.end(), [&](TileView* view) {
            return view->stream() == tile.stream.get() && view->source() == tile.source;
        });
        if (same != old.end()) {
            next.append(*same);
            old.erase(same);
            continue;
        }
        auto* view = new TileView(tile.source, *tile.stream, this);
        connect(view, &TileView::openRequested, this, [this](const QUuid& id) {
            if (m_onOpen)
                m_onOpen(id);
        });
        view->show();
        next.append(view);
    }
    // Views of dropped tiles may be the sender of the click that dropped them.
    for (TileView* view : std::as_const(old)) {
        view->hide();
        view->deleteLater();
    }
    m_views = next;
    relayout();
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
        const int height = int(std::ceil(hintHeight(m_width)));
        setFixedSize(width, height);
        m_hint->setGeometry(0, 0, width, height);
        m_hint->show();
        return;
    }
    m_hint->hide();
    const Geometry g = geometry(m_views.size(), m_width, m_gap);
    const int gap = roundPoints(m_gap);
    const qsizetype rows = (m_views.size() + g.columns - 1) / g.columns;
    setFixedSize(width, int(rows * g.tile.height() + (rows - 1) * gap));
    for (qsizetype i = 0; i < m_views.size(); ++i) {
        const qsizetype row = i / g.columns;
        const qsizetype inRow = std::min<qsizetype>(g.columns, m_views.size() - row * g.columns);
        const int rowWidth = int(inRow * g.tile.width() + (inRow - 1) * gap);
        const int left = (width - rowWidth) / 2;
        const int x = left + int(i % g.columns) * (g.tile.width() + gap);
        const int y = int(row) * (g.tile.height() + gap);
        m_views[i]->setGeometry(QRect(QPoint(x, y), g.tile));
    }
}

void GridView::paintEvent(QPaintEvent*) { fillBlack(this); }

// ---------------------------------------------------------------------------------------------

BottomBar::BottomBar(Viewer& viewer, SourceStore& store, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent)
    , m_viewer(viewer)
    , m_store(store)
    , m_openSettings(std::move(openSettings))
    , m_dot(new StatusDot(viewer.single(), StatusScheme::Popover, this))
    , m_picker(new QComboBox(this))
    , m_gridButton(new QToolButton(this))
    , m_gridMenu(new QMenu(this))
    , m_browser(iconButton(this, platformText(PlatformText::OpenLargeInBrowser)))
    , m_mode(iconButton(this, QString()))
    , m_settings(iconButton(this, QStringLiteral("Settings")))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(m_picker, 0, Qt::AlignVCenter);
    row->addWidget(m_gridButton, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_browser);
    row->addWidget(m_mode);
    row->addWidget(m_settings);

    m_picker->setAccessibleName(QStringLiteral("Camera"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const std::optional<QUuid> id = uuidFromText(m_picker->itemData(index).toString());
        if (id)
            m_store.setSelectedID(*id);
    });

    m_gridButton->setPopupMode(QToolButton::InstantPopup);
    m_gridButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_gridButton->setMenu(m_gridMenu);
    m_gridButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_gridMenu, &QMenu::aboutToShow, this, &BottomBar::fillGridMenu);

    const QColor tint = palette().color(QPalette::ButtonText);
    m_browser->setIcon(Symbols::icon(platformText(PlatformText::BrowserSymbol), tint));
    m_browser->setToolTip(platformText(PlatformText::OpenLargeInBrowser));
    connect(m_browser, &QToolButton::clicked, this, [this] {
        // The camera of the moment the bar was last drawn.
        if (m_browserCamera)
            Browser::open(*m_browserCamera, &m_viewer.single(), SystemDesktop::shared());
    });

    connect(m_mode, &QToolButton::clicked, this, [this] {
        m_viewer.setMode(m_viewer.mode() == Viewer::Mode::Single ? Viewer::Mode::Grid : Viewer::Mode::Single);
    });

    m_settings->setIcon(Symbols::icon(QStringLiteral("gearshape"), tint));
    m_settings->setToolTip(QStringLiteral("Settings"));
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (m_openSettings)
            m_openSettings();
    });

    connect(&viewer, &Viewer::modeChanged, this, &BottomBar::refresh);
    connect(&store, &SourceStore::sourcesChanged, this, &BottomBar::refresh);
    connect(&store, &SourceStore::selectedIDChanged, this, &BottomBar::refresh);
    refresh();
}

void BottomBar::refresh()
{
    const bool single = m_viewer.mode() == Viewer::Mode::Single;
    const std::optional<CameraSource> selected = m_store.selected();

    m_dot->setVisible(single);
    m_picker->setVisible(single);
    m_gridButton->setVisible(!single);

    {
        const QSignalBlocker block(m_picker);
        m_picker->clear();
        for (const CameraSource& source : m_store.sources())
            m_picker->addItem(source.name, canonicalText(source.id));
        m_picker->setCurrentIndex(selected ? m_picker->findData(canonicalText(selected->id)) : -1);
    }

    m_gridButton->setText(QStringLiteral("Cameras (%1)").arg(m_store.gridSources().size()));
    if (m_gridMenu->isVisible())
        fillGridMenu();

    const bool browser = single && selected && Browser::canOpen(*selected);
    m_browser->setVisible(browser);
    m_browserCamera = browser ? selected : std::nullopt;

    const QColor tint = palette().color(QPalette::ButtonText);
    m_mode->setIcon(Symbols::icon(single ? QStringLiteral("square.grid.2x2") : QStringLiteral("rectangle"), tint));
    const QString modeTip = single ? QStringLiteral("Multi-camera view") : QStringLiteral("Single camera");
    m_mode->setToolTip(modeTip);
    m_mode->setAccessibleName(modeTip);
}

void BottomBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A long camera name is cut short in the picker; it never pushes the buttons out of the bar.
    const int buttons = 3 * (m_settings->sizeHint().width() + 8);
    const int room = width() - 20 - m_dot->width() - 8 - 8 - buttons;
    m_picker->setMaximumWidth(std::max(60, room));
    m_gridButton->setMaximumWidth(std::max(60, room));
}

void BottomBar::fillGridMenu()
{
    m_gridMenu->clear();
    for (const CameraSource& source : m_store.sources()) {
        QAction* toggle = m_gridMenu->addAction(menuText(source.name));
        toggle->setCheckable(true);
        toggle->setChecked(source.inGrid.value_or(false));
        const QUuid id = source.id;
        connect(toggle, &QAction::toggled, this, [this, id](bool on) { m_store.setInGrid(id, on); });
    }
}

// ---------------------------------------------------------------------------------------------

PopoverView::PopoverView(Viewer& viewer, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent)
    , m_viewer(viewer)
    , m_width(Viewer::widthSetting(viewer.settings()))
    , m_single(new SingleView(viewer.single(), false, m_width, this))
    , m_grid(new GridView(viewer.tiles(), 1.5 * m_width,
                          [&viewer](const QUuid& id) { viewer.focus(id); }, 2, this))
    , m_bar(new BottomBar(viewer, viewer.store(), std::move(openSettings), this))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->setSizeConstraint(QLayout::SetFixedSize);
    stack->addWidget(m_single, 0, Qt::AlignHCenter);
    stack->addWidget(m_grid, 0, Qt::AlignHCenter);
    stack->addWidget(m_bar);

    connect(&viewer, &Viewer::modeChanged, this, &PopoverView::refresh);
    connect(&viewer, &Viewer::tilesChanged, this, [this] { m_grid->setTiles(m_viewer.tiles()); });
    connect(&viewer.store(), &SourceStore::sourcesChanged, this, &PopoverView::refresh);
    connect(&viewer.store(), &SourceStore::selectedIDChanged, this, &PopoverView::refresh);
    refresh();
}

void PopoverView::refreshWidth()
{
    m_width = Viewer::widthSetting(m_viewer.settings());
    m_single->setWidth(m_width);
    m_grid->setWidth(1.5 * m_width);
    refresh();
}

void PopoverView::refresh()
{
    const bool single = m_viewer.mode() == Viewer::Mode::Single;
    const std::optional<CameraSource> selected = m_viewer.store().selected();
    m_single->setFallbackMirror(selected ? selected->mirror : false);
    m_single->setVisible(single);
    m_grid->setVisible(!single);
    const int areaWidth = roundPoints(single ? m_width : 1.5 * m_width);
    m_bar->setFixedWidth(areaWidth);
}
