#include "Views/Settings/SettingsView.h"

#include "Platform/PlatformText.h"
#include "Platform/Settings.h"
#include "Sources/FFmpeg.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"
#include "Stream/Durations.h"
#include "Stream/StreamController.h"

#include "Platform/UI/Symbols.h"
#include "Views/Popover/PopoverView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kSecondaryText(0x6e, 0x6e, 0x73);
const QColor kTertiaryText(0xa0, 0xa0, 0xa6);
const QColor kOrange(0xff, 0x95, 0x00);
const QColor kGreen(0x34, 0xc7, 0x59);
const QColor kRed(0xff, 0x3b, 0x30);
const QColor kSystemGray(0x8e, 0x8e, 0x93);

QFont fontOfSize(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}
QFont titleFont() { return fontOfSize(17, QFont::DemiBold); }
QFont calloutFont() { return fontOfSize(12); }
QFont captionFont() { return fontOfSize(10); }
QFont footnoteFont() { return fontOfSize(11); }

QPixmap symbolPixmap(const QString& name, int size, const QColor& tint, qreal dpr = 1.0)
{
    return Symbols::pixmap(name, QSize(size, size), tint, dpr);
}

QIcon symbolIcon(const QString& name, const QColor& tint) { return Symbols::icon(name, tint); }

QColor textColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* secondaryLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    setTextColor(label, kSecondaryText);
    return label;
}

// A line of text with an inline symbol in its middle.
QWidget* textWithSymbol(const QString& before, const QString& symbol, const QString& after, const QFont& font,
                        const QColor& color, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* first = new QLabel(before, row);
    auto* glyph = new QLabel(row);
    const int size = QFontMetrics(font).height();
    glyph->setPixmap(symbolPixmap(symbol, size, color, row->devicePixelRatioF()));
    glyph->setAccessibleName(symbol);
    auto* last = new QLabel(after, row);
    for (QLabel* label : {first, last}) {
        label->setFont(font);
        setTextColor(label, color);
    }
    if (!before.isEmpty())
        layout->addWidget(first);
    else
        first->hide();
    layout->addWidget(glyph);
    layout->addWidget(last);
    layout->addStretch(1);
    return row;
}

// One section of a grouped form: an optional header, a rounded card holding the content, and
// an optional footer under it.
class FormSection : public QWidget {
public:
    FormSection(const QString& header, QWidget* parent)
        : QWidget(parent)
    {
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(6);
        if (!header.isEmpty()) {
            auto* title = new QLabel(header, this);
            title->setFont(fontOfSize(12, QFont::DemiBold));
            setTextColor(title, kSecondaryText);
            title->setContentsMargins(10, 0, 0, 0);
            outer->addWidget(title);
        }
        m_card = new QFrame(this);
        m_card->setObjectName(u"formCard"_qs);
        m_card->setStyleSheet(u"#formCard { background: palette(base); border: 1px solid palette(midlight); "
                              u"border-radius: 8px; }"_qs);
        outer->addWidget(m_card);
        m_footerHost = outer;
    }
    QFrame* card() const { return m_card; }
    void setFooter(QLabel* footer)
    {
        footer->setContentsMargins(10, 0, 10, 0);
        m_footerHost->addWidget(footer);
    }

private:
    QFrame* m_card;
    QVBoxLayout* m_footerHost;
};

QFormLayout* formIn(QFrame* card)
{
    auto* form = new QFormLayout(card);
    form->setContentsMargins(12, 10, 12, 10);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(10);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

// A switch with a title and a smaller second line under it.
QCheckBox* switchWithSubtitle(const QString& title, QWidget* subtitle, QVBoxLayout* into, QWidget* parent)
{
    auto* box = new QCheckBox(title, parent);
    into->addWidget(box);
    subtitle->setContentsMargins(22, 0, 0, 0);
    into->addWidget(subtitle);
    return box;
}

// The number as the user reads it: no trailing zeros (2, 0.5, 12.5).
QString shortNumber(double value) { return QLocale().toString(value, 'f', QLocale::FloatingPointShortest); }

// The coloured dot of the status line.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(7, 7);
    }
    void setColor(const QColor& color)
    {
        m_color = color;
        update();
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(rect());
    }

private:
    QColor m_color = kOrange;
};

// The preview's rounded frame: black underneath, the separator-coloured border on top.
class PreviewFrame : public QWidget {
public:
    explicit PreviewFrame(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(208, 117);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 9, 9);
        painter.fillPath(path, Qt::black);
    }
};

class PreviewBorder : public QWidget {
public:
    explicit PreviewBorder(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The window's corners outside the rounded frame take the page's colour again.
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        QPainterPath inside;
        inside.addRoundedRect(QRectF(rect()), 9, 9);
        painter.fillPath(outside - inside, palette().color(QPalette::Base));
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    }
};

// The rows of the sidebar, drawn by hand: camera rows with badge, two lines and grid badge,
// the "Cameras" header, and the "General" row.
class SidebarDelegate : public QStyledItemDelegate {
public:
    explicit SidebarDelegate(SidebarList* list)
        : QStyledItemDelegate(list)
        , m_list(list)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        switch (index.data(SidebarList::RowTypeRole).toInt()) {
        case SidebarList::HeaderRow: return {200, 26};
        case SidebarList::SpacerRow: return {200, 12};
        case SidebarList::GeneralRow: return {200, 30};
        default: return {200, 40};
        }
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect.adjusted(8, 0, -8, 0);
        const int type = index.data(SidebarList::RowTypeRole).toInt();
        const bool selected = option.state & QStyle::State_Selected;
        if (selected && (type == SidebarList::CameraRow || type == SidebarList::GeneralRow)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(option.palette.color(QPalette::Highlight));
            painter->drawRoundedRect(QRectF(row).adjusted(-4, 1, 4, -1), 6, 6);
        }
        const QColor primary = selected ? option.palette.color(QPalette::HighlightedText)
                                        : option.palette.color(QPalette::Text);
        const QColor secondary = selected ? primary : kSecondaryText;
        if (type == SidebarList::HeaderRow) {
            painter->setFont(fontOfSize(11, QFont::DemiBold));
            painter->setPen(kSecondaryText);
            painter->drawText(row.adjusted(0, 6, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(Qt::DisplayRole).toString());
        } else if (type == SidebarList::GeneralRow) {
            const QRect badge(row.left(), row.center().y() - 11, 22, 22);
            KindIcon::paintBadge(*painter, badge, kSystemGray, u"gearshape.fill"_qs, 11.0 / 22.0);
            painter->setFont(fontOfSize(13));
            painter->setPen(primary);
            painter->drawText(row.adjusted(22 + 9, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              index.data(Qt::DisplayRole).toString());
        } else if (type == SidebarList::CameraRow) {
            const auto kind = SourceKind(index.data(SidebarList::KindRole).toInt());
            const QRect badge(row.left(), row.center().y() - 11, 22, 22);
            KindIcon::paintBadge(*painter, badge, KindIcon::color(kind), SourceKinds::symbol(kind), 0.5);
            int right = row.right();
            if (index.data(SidebarList::InGridRole).toBool()) {
                const QRect grid = m_list->gridBadgeRect(option.rect);
                painter->drawPixmap(grid, symbolPixmap(u"square.grid.2x2"_qs, grid.width(),
                                                       selected ? primary : kTertiaryText,
                                                       painter->device()->devicePixelRatioF()));
                right = grid.left() - 4;
            }
            const QRect text(badge.right() + 1 + 9, row.top() + 3, right - badge.right() - 9, row.height() - 6);
            const QFont nameFont = fontOfSize(13);
            const QFont subtitleFont = captionFont();
            const int nameHeight = QFontMetrics(nameFont).height();
            const int subtitleHeight = QFontMetrics(subtitleFont).height();
            const int top = text.center().y() - (nameHeight + 1 + subtitleHeight) / 2;
            painter->setFont(nameFont);
            painter->setPen(primary);
            painter->drawText(QRect(text.left(), top, text.width(), nameHeight), Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(),
                                                                Qt::ElideRight, text.width()));
            painter->setFont(subtitleFont);
            painter->setPen(secondary);
            painter->drawText(QRect(text.left(), top + nameHeight + 1, text.width(), subtitleHeight),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(subtitleFont).elidedText(index.data(SidebarList::SubtitleRole).toString(),
                                                                    Qt::ElideRight, text.width()));
        }
        painter->restore();
    }

private:
    SidebarList* m_list;
};

// The page's empty state: a symbol, "No Camera Selected" and a hint.
QWidget* emptyState(bool hasCameras, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(u"emptyState"_qs);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto* symbol = new QLabel(page);
    symbol->setPixmap(symbolPixmap(u"web.camera"_qs, 40, kSecondaryText, page->devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);
    auto* title = new QLabel(u"No Camera Selected"_qs, page);
    title->setObjectName(u"emptyTitle"_qs);
    title->setFont(titleFont());
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* description = secondaryLabel(hasCameras ? u"Pick a camera on the left to edit it."_qs
                                                  : u"Add a camera with + on the left."_qs,
                                       page);
    description->setObjectName(u"emptyDescription"_qs);
    description->setAlignment(Qt::AlignCenter);
    layout->addWidget(description);
    layout->addStretch(1);
    return page;
}

QWidget* inScrollArea(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// KindIcon

KindIcon::KindIcon(SourceKind kind, int size, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_size(size)
{
    setFixedSize(size, size);
}

void KindIcon::setKind(SourceKind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
}

QColor KindIcon::color(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Device: return {0x00, 0x7a, 0xff};
    case SourceKind::Mjpeg: return {0xff, 0x95, 0x00};
    case SourceKind::Snapshot: return {0xaf, 0x52, 0xde};
    case SourceKind::Player: return {0xff, 0x2d, 0x55};
    case SourceKind::HomeAssistant: return {0x30, 0xb0, 0xc7};
    case SourceKind::FFmpeg: return {0x58, 0x56, 0xd6};
    }
    return kSystemGray;
}

void KindIcon::paintBadge(QPainter& painter, const QRectF& rect, const QColor& color, const QString& symbol,
                          double glyphFraction)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, color.lighter(118));
    gradient.setColorAt(1, color);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    const double radius = rect.width() * 0.24;
    painter.drawRoundedRect(rect, radius, radius);
    const int glyph = qMax(1, qRound(rect.width() * glyphFraction));
    const QPixmap pixmap = symbolPixmap(symbol, glyph, Qt::white, painter.device()->devicePixelRatioF());
    const QRectF target(rect.center().x() - glyph / 2.0, rect.center().y() - glyph / 2.0, glyph, glyph);
    painter.drawPixmap(target.toRect(), pixmap);
    painter.restore();
}

void KindIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintBadge(painter, QRectF(0, 0, m_size, m_size), color(m_kind), SourceKinds::symbol(m_kind), 0.5);
}

// ---------------------------------------------------------------------------------------------
// SidebarList

SidebarList::SidebarList(QWidget* parent)
    : QListWidget(parent)
{
    setItemDelegate(new SidebarDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setMouseTracking(true);
    setUniformItemSizes(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

int SidebarList::generalRow() const { return count() - 1; }

QRect SidebarList::gridBadgeRect(const QRect& rowRect) const
{
    const int side = 12;
    return {rowRect.right() - 8 - side, rowRect.center().y() - side / 2, side, side};
}

std::optional<int> SidebarList::destinationFor(const QPoint& position) const
{
    int cameras = 0;
    for (int row = 0; row < count(); ++row)
        cameras += item(row)->data(RowTypeRole).toInt() == CameraRow;
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return cameras;
    const int row = index.row();
    const QRect rect = visualRect(index);
    const int type = item(row)->data(RowTypeRole).toInt();
    if (type == HeaderRow)
        return 0;
    if (type != CameraRow)
        return cameras;
    const int offset = row - cameraRow(0);
    return position.y() < rect.center().y() ? offset : offset + 1;
}

void SidebarList::dragMoveEvent(QDragMoveEvent* event)
{
    QListWidget::dragMoveEvent(event);
    if (event->source() == this)
        event->acceptProposedAction();
}

void SidebarList::dropEvent(QDropEvent* event)
{
    // The list never moves its own rows: the store's order is the truth, and the rows are rebuilt
    // from it.
    const QListWidgetItem* dragged = currentItem();
    const auto destination = destinationFor(event->position().toPoint());
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (!dragged || dragged->data(RowTypeRole).toInt() != CameraRow || !destination)
        return;
    const int from = row(dragged) - cameraRow(0);
    const int to = *destination;
    // Rows are rebuilt by the move; let the drag finish first.
    QMetaObject::invokeMethod(this, [this, from, to] { emit moveRequested(from, to); }, Qt::QueuedConnection);
}

void SidebarList::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Delete)) {
        emit deleteRequested();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

bool SidebarList::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (index.isValid() && index.data(InGridRole).toBool() &&
            gridBadgeRect(visualRect(index)).adjusted(-2, -2, 2, 2).contains(help->pos())) {
            QToolTip::showText(help->globalPos(), u"In the multi-camera view"_qs, viewport());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QListWidget::viewportEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Sidebar

Sidebar::Sidebar(SourceStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    setMinimumWidth(210);
    setMaximumWidth(300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_list = new SidebarList(this);
    layout->addWidget(m_list, 1);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(10, 8, 10, 8);
    barLayout->setSpacing(0);
    m_add = new QToolButton(bar);
    m_add->setObjectName(u"addButton"_qs);
    m_add->setAutoRaise(true);
    m_add->setIcon(symbolIcon(u"plus"_qs, textColor(this)));
    m_add->setFixedSize(24, 20);
    m_add->setToolTip(u"Add a camera"_qs);
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setStyleSheet(u"QToolButton::menu-indicator { image: none; width: 0; }"_qs);
    auto* menu = new QMenu(m_add);
    for (SourceKind kind : SourceKinds::allCases()) {
        QAction* action = menu->addAction(symbolIcon(SourceKinds::symbol(kind), textColor(this)),
                                          SourceKinds::label(kind));
        connect(action, &QAction::triggered, this, [this, kind] { emit addCamera(kind); });
    }
    m_add->setMenu(menu);
    m_delete = new QToolButton(bar);
    m_delete->setObjectName(u"deleteButton"_qs);
    m_delete->setAutoRaise(true);
    m_delete->setIcon(symbolIcon(u"minus"_qs, textColor(this)));
    m_delete->setFixedSize(24, 20);
    m_delete->setToolTip(u"Delete the selected camera"_qs);
    barLayout->addWidget(m_add);
    barLayout->addWidget(m_delete);
    barLayout->addStretch(1);
    layout->addWidget(bar);

    connect(m_delete, &QToolButton::clicked, this, [this] {
        if (const auto id = selectedCamera())
            emit deleteCamera(*id);
    });
    connect(m_list, &SidebarList::deleteRequested, this, [this] {
        if (const auto id = selectedCamera())
            emit deleteCamera(*id);
    });
    connect(m_list, &SidebarList::moveRequested, this, &Sidebar::moveCamera);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &Sidebar::selectionChanged);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        const QListWidgetItem* item = m_list->itemAt(position);
        if (!item || item->data(SidebarList::RowTypeRole).toInt() != SidebarList::CameraRow)
            return;
        QMenu* menu = contextMenuFor(item->data(SidebarList::IdRole).toUuid(), this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(position));
    });
    connect(&m_store, &SourceStore::sourcesChanged, this, &Sidebar::rebuild);
    rebuild();
}

std::optional<QUuid> Sidebar::selectedCamera() const
{
    if (m_page && m_page->kind == SettingsPage::Kind::Camera)
        return m_page->id;
    return std::nullopt;
}

QMenu* Sidebar::contextMenuFor(const QUuid& id, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    const auto source = m_store.find(id);
    const bool inGrid = source && source->inGrid.value_or(false);
    QAction* grid = menu->addAction(inGrid ? u"Remove from Multi-Camera View"_qs : u"Add to Multi-Camera View"_qs);
    connect(grid, &QAction::triggered, this, [this, id, inGrid] { m_store.setInGrid(id, !inGrid); });
    menu->addSeparator();
    QAction* remove = menu->addAction(u"Delete"_qs);
    remove->setObjectName(u"deleteAction"_qs);
    connect(remove, &QAction::triggered, this, [this, id] { emit deleteCamera(id); });
    return menu;
}

void Sidebar::moveCamera(int from, int destination)
{
    const int count = int(m_store.sources().size());
    if (from < 0 || from >= count || destination < 0 || destination > count)
        return;
    const int to = destination > from ? destination - 1 : destination;
    if (to != from)
        m_store.move(from, to);
}

void Sidebar::setPage(const std::optional<SettingsPage>& page)
{
    m_page = page;
    m_rebuilding = true;
    m_list->clearSelection();
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        const int type = item->data(SidebarList::RowTypeRole).toInt();
        const bool match = page && ((page->kind == SettingsPage::Kind::General && type == SidebarList::GeneralRow) ||
                                    (page->kind == SettingsPage::Kind::Camera && type == SidebarList::CameraRow &&
                                     item->data(SidebarList::IdRole).toUuid() == page->id));
        if (match) {
            m_list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
            m_list->scrollToItem(item);
        }
    }
    m_rebuilding = false;
    m_delete->setEnabled(selectedCamera().has_value());
}

void Sidebar::rebuild()
{
    // Most changes are edits of one camera (a keystroke in a field): the rows stay and only
    // their texts change, so a drag or the scroll position is not disturbed.
    const QList<CameraSource>& sources = m_store.sources();
    bool sameRows = m_list->count() == sources.size() + 3;
    for (qsizetype i = 0; sameRows && i < sources.size(); ++i)
        sameRows = m_list->item(m_list->cameraRow(int(i)))->data(SidebarList::IdRole).toUuid() == sources[i].id;
    if (sameRows) {
        for (qsizetype i = 0; i < sources.size(); ++i) {
            const CameraSource& source = sources[i];
            QListWidgetItem* item = m_list->item(m_list->cameraRow(int(i)));
            item->setText(source.name.isEmpty() ? u"Untitled"_qs : source.name);
            item->setData(SidebarList::SubtitleRole, source.subtitle());
            item->setData(SidebarList::KindRole, int(source.kind));
            item->setData(SidebarList::InGridRole, source.inGrid.value_or(false));
        }
        return;
    }
    m_rebuilding = true;
    m_list->clear();
    auto* header = new QListWidgetItem(u"Cameras"_qs, m_list);
    header->setData(SidebarList::RowTypeRole, SidebarList::HeaderRow);
    header->setFlags(Qt::ItemIsEnabled);
    for (const CameraSource& source : m_store.sources()) {
        auto* item = new QListWidgetItem(source.name.isEmpty() ? u"Untitled"_qs : source.name, m_list);
        item->setData(SidebarList::RowTypeRole, SidebarList::CameraRow);
        item->setData(SidebarList::IdRole, source.id);
        item->setData(SidebarList::SubtitleRole, source.subtitle());
        item->setData(SidebarList::KindRole, int(source.kind));
        item->setData(SidebarList::InGridRole, source.inGrid.value_or(false));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
    }
    auto* spacer = new QListWidgetItem(m_list);
    spacer->setData(SidebarList::RowTypeRole, SidebarList::SpacerRow);
    spacer->setFlags(Qt::ItemIsEnabled);
    auto* general = new QListWidgetItem(u"General"_qs, m_list);
    general->setData(SidebarList::RowTypeRole, SidebarList::GeneralRow);
    general->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    m_rebuilding = false;
    setPage(m_page);
}

void Sidebar::selectionChanged()
{
    if (m_rebuilding)
        return;
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    std::optional<SettingsPage> page;
    if (!selected.isEmpty()) {
        const QListWidgetItem* item = selected.first();
        if (item->data(SidebarList::RowTypeRole).toInt() == SidebarList::GeneralRow)
            page = SettingsPage::general();
        else if (item->data(SidebarList::RowTypeRole).toInt() == SidebarList::CameraRow)
            page = SettingsPage::camera(item->data(SidebarList::IdRole).toUuid());
    }
    if (page == m_page)
        return;
    m_page = page;
    m_delete->setEnabled(selectedCamera().has_value());
    emit pageChosen(page);
}

// ---------------------------------------------------------------------------------------------
// SourceHeader

SourceHeader::SourceHeader(SettingsEnvironment& env, const QUuid& id, QWidget* parent)
    : QWidget(parent)
    , m_env(env)
    , m_id(id)
    , m_stream(new StreamController(env.settings, env.keychain, this))
    , m_restart(new QTimer(this))
{
    m_restart->setSingleShot(true);
    connect(m_restart, &QTimer::timeout, this, [this] {
        if (const auto source = current()) {
            m_stream->start(*source);
            emit restarted(*source);
        }
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(16);

    m_preview = new PreviewFrame(this);
    m_preview->setObjectName(u"preview"_qs);
    m_picture = new VideoContent(*m_stream, false, true, m_preview);
    m_picture->setGeometry(m_preview->rect());
    m_spinner = new ActivitySpinner(m_preview);
    m_spinner->move((m_preview->width() - m_spinner->width()) / 2, (m_preview->height() - m_spinner->height()) / 2);
    m_failedSymbol = new QLabel(m_preview);
    m_failedSymbol->setAccessibleName(u"video.slash"_qs);
    QColor dimWhite(Qt::white);
    dimWhite.setAlphaF(0.6);
    m_failedSymbol->setPixmap(symbolPixmap(u"video.slash"_qs, 22, dimWhite, devicePixelRatioF()));
    m_failedSymbol->setAlignment(Qt::AlignCenter);
    m_failedSymbol->setGeometry(m_preview->rect());
    auto* border = new PreviewBorder(m_preview);
    border->setGeometry(m_preview->rect());
    row->addWidget(m_preview, 0, Qt::AlignVCenter);

    auto* info = new QVBoxLayout;
    info->setSpacing(6);
    m_name = new QLineEdit(this);
    m_name->setObjectName(u"nameField"_qs);
    m_name->setPlaceholderText(u"Camera name"_qs);
    m_name->setFrame(false);
    m_name->setFont(titleFont());
    m_name->setStyleSheet(u"QLineEdit { background: transparent; }"_qs);
    info->addWidget(m_name);

    auto* kindLine = new QHBoxLayout;
    kindLine->setSpacing(6);
    m_kindIcon = new KindIcon(SourceKind::Device, 16, this);
    m_kindLabel = secondaryLabel(QString(), this);
    m_kindLabel->setFont(calloutFont());
    kindLine->addWidget(m_kindIcon);
    kindLine->addWidget(m_kindLabel, 1);
    info->addLayout(kindLine);

    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(6);
    auto* dot = new Dot(this);
    m_statusDot = dot;
    m_statusText = new QLabel(this);
    m_statusText->setObjectName(u"statusText"_qs);
    m_statusText->setFont(calloutFont());
    m_statusText->setWordWrap(true);
    m_statusText->setMaximumHeight(QFontMetrics(calloutFont()).lineSpacing() * 3 + 2);
    m_statusText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_statusText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The dot sits on the first line of the text.
    auto* dotColumn = new QVBoxLayout;
    dotColumn->setContentsMargins(0, QFontMetrics(calloutFont()).ascent() - 6, 0, 0);
    dotColumn->addWidget(dot);
    dotColumn->addStretch(1);
    statusLine->addLayout(dotColumn);
    statusLine->addWidget(m_statusText, 1, Qt::AlignTop);
    info->addLayout(statusLine);
    info->addStretch(0);
    row->addLayout(info, 1);

    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (auto source = current()) {
            source->name = text;
            m_env.store.update(*source);
        }
    });
    connect(m_stream, &StreamController::statusChanged, this, &SourceHeader::refreshStatus);
    connect(m_stream, &StreamController::frameChanged, this, &SourceHeader::refreshStatus);
    connect(m_stream, &StreamController::playerChanged, this, &SourceHeader::refreshStatus);
    refresh();
    refreshStatus();
}

SourceHeader::~SourceHeader() { m_stream->stop(); }

std::optional<CameraSource> SourceHeader::current() const { return m_env.store.find(m_id); }

void SourceHeader::setToken(const QString& token)
{
    m_token = token;
    keyMaybeChanged();
}

void SourceHeader::refresh()
{
    const auto source = current();
    if (!source)
        return;
    if (m_name->text() != source->name)
        m_name->setText(source->name);
    m_kindIcon->setKind(source->kind);
    m_kindLabel->setText(SourceKinds::label(source->kind));
    m_picture->setMirror(source->mirror);
    keyMaybeChanged();
}

void SourceHeader::keyMaybeChanged()
{
    const auto source = current();
    if (!source)
        return;
    const Key key{source->kind, source->url, source->deviceID, source->entity, source->interval, m_token};
    if (m_key == key)
        return;
    m_key = key;
    scheduleRestart();
}

void SourceHeader::scheduleRestart()
{
    if (isVisible())
        m_restart->start(int(Durations::current().headerRestart.count()));
}

void SourceHeader::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        scheduleRestart();
}

void SourceHeader::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        m_restart->stop();
        m_stream->stop();
    }
}

bool SourceHeader::restartPending() const { return m_restart->isActive(); }

QString SourceHeader::statusLine() const
{
    const StreamStatus& status = m_stream->status();
    switch (status.kind) {
    case StreamStatus::Kind::Idle:
    case StreamStatus::Kind::Connecting: return u"Connecting…"_qs;
    case StreamStatus::Kind::Live: {
        const QImage& frame = m_stream->frame();
        if (!frame.isNull())
            return u"Live · %1×%2"_qs.arg(frame.width()).arg(frame.height());
        return u"Live"_qs;
    }
    case StreamStatus::Kind::Failed: return status.message;
    }
    return {};
}

QColor SourceHeader::statusColor() const
{
    switch (m_stream->status().kind) {
    case StreamStatus::Kind::Idle:
    case StreamStatus::Kind::Connecting: return kOrange;
    case StreamStatus::Kind::Live: return kGreen;
    case StreamStatus::Kind::Failed: return kRed;
    }
    return kOrange;
}

void SourceHeader::refreshStatus()
{
    const StreamStatus::Kind kind = m_stream->status().kind;
    static_cast<Dot*>(m_statusDot)->setColor(statusColor());
    m_statusText->setText(statusLine());
    setTextColor(m_statusText, kind == StreamStatus::Kind::Failed ? kRed : kSecondaryText);
    m_spinner->setVisible(kind == StreamStatus::Kind::Connecting);
    m_failedSymbol->setVisible(kind == StreamStatus::Kind::Failed);
}

// ---------------------------------------------------------------------------------------------
// Stepper

Stepper::Stepper(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_up = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_up->setFixedSize(18, 11);
    m_up->setAccessibleName(u"Increment"_qs);
    m_down = new QToolButton(this);
    m_down->setArrowType(Qt::DownArrow);
    m_down->setFixedSize(18, 11);
    m_down->setAccessibleName(u"Decrement"_qs);
    layout->addWidget(m_up);
    layout->addWidget(m_down);
    connect(m_up, &QToolButton::clicked, this, [this] { emit stepped(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { emit stepped(-1); });
}

void Stepper::setLimits(bool canGoUp, bool canGoDown)
{
    m_up->setEnabled(canGoUp);
    m_down->setEnabled(canGoDown);
}

// ---------------------------------------------------------------------------------------------
// SourceEditor

namespace {
constexpr double kMinInterval = 0.5;
constexpr double kMaxInterval = 60;
constexpr double kIntervalStep = 0.5;

QString addressPrompt(SourceKind kind)
{
    switch (kind) {
    case SourceKind::HomeAssistant: return u"http://homeassistant.local:8123"_qs;
    case SourceKind::FFmpeg: return u"rtsp://…"_qs;
    default: return u"http://…"_qs;
    }
}

// Tokens arrive by paste more often than not: surrounding blanks and line breaks are no part of them.
QString trimmedToken(const QString& text) { return text.trimmed(); }
} // namespace

SourceEditor::SourceEditor(SettingsEnvironment& env, const QUuid& id, std::function<void()> onDelete,
                           QWidget* parent)
    : QWidget(parent)
    , m_env(env)
    , m_id(id)
    , m_onDelete(std::move(onDelete))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(18);

    // 1. The header with the live preview.
    auto* headerSection = new FormSection(QString(), this);
    auto* headerLayout = new QVBoxLayout(headerSection->card());
    headerLayout->setContentsMargins(12, 8, 12, 8);
    m_header = new SourceHeader(env, id, headerSection->card());
    headerLayout->addWidget(m_header);
    layout->addWidget(headerSection);

    // 2. Connection.
    auto* connection = new FormSection(u"Connection"_qs, this);
    m_connection = formIn(connection->card());
    m_kind = new QComboBox(connection->card());
    m_kind->setObjectName(u"kindPicker"_qs);
    for (SourceKind kind : SourceKinds::allCases())
        m_kind->addItem(symbolIcon(SourceKinds::symbol(kind), textColor(this)), SourceKinds::label(kind), int(kind));
    m_connection->addRow(u"Type"_qs, m_kind);

    m_address = new QLineEdit(connection->card());
    m_address->setObjectName(u"addressField"_qs);
    m_address->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText | Qt::ImhUrlCharactersOnly);
    m_connection->addRow(u"Address"_qs, m_address);

    m_tokenField = new QLineEdit(connection->card());
    m_tokenField->setObjectName(u"tokenField"_qs);
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    m_connection->addRow(u"Token"_qs, m_tokenField);

    m_haRow = new QWidget(connection->card());
    auto* haLayout = new QHBoxLayout(m_haRow);
    haLayout->setContentsMargins(0, 0, 0, 0);
    haLayout->setSpacing(6);
    m_haMessage = secondaryLabel(QString(), m_haRow);
    m_haMessage->setObjectName(u"haMessage"_qs);
    m_haMessage->setFont(calloutFont());
    m_haMessage->setTextFormat(Qt::PlainText);
    // One line: a long server message is cut at the row's width, and shown whole as a tooltip.
    m_haMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_haMessage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_haMessage->hide();
    m_entities = new QComboBox(m_haRow);
    m_entities->setObjectName(u"entityPicker"_qs);
    m_entities->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_entities->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_entityRefresh = new QToolButton(m_haRow);
    m_entityRefresh->setAutoRaise(true);
    m_entityRefresh->setIcon(symbolIcon(u"arrow.clockwise"_qs, textColor(this)));
    m_entityRefresh->setToolTip(u"Load cameras from Home Assistant"_qs);
    haLayout->addWidget(m_haMessage, 1);
    haLayout->addWidget(m_entities);
    haLayout->addWidget(m_entityRefresh);
    haLayout->addStretch(0);
    m_connection->addRow(u"Camera"_qs, m_haRow);

    m_deviceRow = new QWidget(connection->card());
    auto* deviceLayout = new QHBoxLayout(m_deviceRow);
    deviceLayout->setContentsMargins(0, 0, 0, 0);
    deviceLayout->setSpacing(6);
    m_devices = new QComboBox(m_deviceRow);
    m_devices->setObjectName(u"devicePicker"_qs);
    m_devices->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_devices->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_deviceRefresh = new QToolButton(m_deviceRow);
    m_deviceRefresh->setAutoRaise(true);
    m_deviceRefresh->setIcon(symbolIcon(u"arrow.clockwise"_qs, textColor(this)));
    m_deviceRefresh->setToolTip(u"Refresh the camera list"_qs);
    deviceLayout->addWidget(m_devices);
    deviceLayout->addWidget(m_deviceRefresh);
    deviceLayout->addStretch(1);
    m_connection->addRow(u"Camera"_qs, m_deviceRow);

    m_ffmpegRow = new QWidget(connection->card());
    auto* warningLayout = new QHBoxLayout(m_ffmpegRow);
    warningLayout->setContentsMargins(0, 0, 0, 0);
    warningLayout->setSpacing(6);
    auto* warningSymbol = new QLabel(m_ffmpegRow);
    warningSymbol->setPixmap(symbolPixmap(u"exclamationmark.triangle.fill"_qs, 14, kOrange, devicePixelRatioF()));
    m_ffmpegWarning = new QLabel(platformText(PlatformText::FFmpegNotInstalled), m_ffmpegRow);
    m_ffmpegWarning->setObjectName(u"ffmpegWarning"_qs);
    m_ffmpegWarning->setWordWrap(true);
    setTextColor(m_ffmpegWarning, kOrange);
    warningLayout->addWidget(warningSymbol, 0, Qt::AlignTop);
    warningLayout->addWidget(m_ffmpegWarning, 1);
    m_connection->addRow(m_ffmpegRow);

    m_help = new QLabel(connection);
    m_help->setObjectName(u"helpText"_qs);
    m_help->setWordWrap(true);
    m_help->setTextFormat(Qt::PlainText);
    m_help->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_help->setFont(footnoteFont());
    setTextColor(m_help, kSecondaryText);
    connection->setFooter(m_help);
    layout->addWidget(connection);

    // 3. Picture.
    auto* picture = new FormSection(u"Picture"_qs, this);
    auto* pictureLayout = new QVBoxLayout(picture->card());
    pictureLayout->setContentsMargins(12, 10, 12, 10);
    pictureLayout->setSpacing(2);
    auto* mirrorNote = secondaryLabel(u"Shows you the way a mirror does, for a check before a call."_qs, picture);
    mirrorNote->setFont(footnoteFont());
    m_mirror = switchWithSubtitle(u"Mirror horizontally"_qs, mirrorNote, pictureLayout, picture->card());
    m_mirror->setObjectName(u"mirrorSwitch"_qs);
    pictureLayout->addSpacing(8);
    QWidget* gridNote = textWithSymbol(u"Adds it to the grid the "_qs, u"square.grid.2x2"_qs, u" button opens."_qs,
                                       footnoteFont(), kSecondaryText, picture->card());
    m_grid = switchWithSubtitle(u"Show in multi-camera view"_qs, gridNote, pictureLayout, picture->card());
    m_grid->setObjectName(u"gridSwitch"_qs);

    m_intervalRow = new QWidget(picture->card());
    auto* intervalLayout = new QHBoxLayout(m_intervalRow);
    intervalLayout->setContentsMargins(0, 8, 0, 0);
    intervalLayout->addWidget(new QLabel(u"Refresh every"_qs, m_intervalRow));
    intervalLayout->addStretch(1);
    m_intervalLabel = new QLabel(m_intervalRow);
    m_intervalLabel->setObjectName(u"intervalLabel"_qs);
    m_stepper = new Stepper(m_intervalRow);
    m_stepper->setObjectName(u"intervalStepper"_qs);
    intervalLayout->addWidget(m_intervalLabel);
    intervalLayout->addWidget(m_stepper);
    pictureLayout->addWidget(m_intervalRow);
    layout->addWidget(picture);

    // 4. Delete.
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addStretch(1);
    m_deleteButton = new QPushButton(u"Delete Camera…"_qs, this);
    m_deleteButton->setObjectName(u"deleteCameraButton"_qs);
    QPalette destructive = m_deleteButton->palette();
    destructive.setColor(QPalette::ButtonText, kRed);
    m_deleteButton->setPalette(destructive);
    deleteRow->addWidget(m_deleteButton);
    layout->addLayout(deleteRow);
    layout->addStretch(1);

    // Edits go straight into the store.
    connect(m_kind, &QComboBox::activated, this, [this](int index) {
        const auto kind = SourceKind(m_kind->itemData(index).toInt());
        write([kind](CameraSource& s) { s.kind = kind; });
    });
    connect(m_address, &QLineEdit::textEdited, this,
            [this](const QString& text) { write([&text](CameraSource& s) { s.url = text; }); });
    connect(m_entities, &QComboBox::activated, this, [this](int index) {
        const QString value = m_entities->itemData(index).toString();
        write([&value](CameraSource& s) { s.entity = value; });
    });
    connect(m_entityRefresh, &QToolButton::clicked, this, &SourceEditor::loadHACameras);
    connect(m_devices, &QComboBox::activated, this, [this](int index) {
        const QString value = m_devices->itemData(index).toString();
        write([&value](CameraSource& s) { s.deviceID = value; });
    });
    connect(m_deviceRefresh, &QToolButton::clicked, this, [this] {
        m_deviceList = CameraDevices::all();
        fillDevices();
    });
    connect(m_mirror, &QCheckBox::toggled, this, [this](bool on) { write([on](CameraSource& s) { s.mirror = on; }); });
    connect(m_grid, &QCheckBox::toggled, this, [this](bool on) { write([on](CameraSource& s) { s.inGrid = on; }); });
    connect(m_stepper, &Stepper::stepped, this, [this](int direction) {
        write([direction](CameraSource& s) {
            // Back onto the 0.5 grid first, so an odd stored value steps to a round one.
            const double steps = std::round(s.interval / kIntervalStep) + direction;
            s.interval = std::clamp(steps * kIntervalStep, kMinInterval, kMaxInterval);
        });
    });
    connect(m_deleteButton, &QPushButton::clicked, this, &SourceEditor::askDelete);

    // What the editor reads when it is shown.
    const QString stored = env.keychain.get(canonicalText(id)).value_or(QString());
    m_tokenField->setText(stored);
    m_header->setToken(stored);
    connect(m_tokenField, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString token = trimmedToken(text);
        m_env.keychain.set(token.isEmpty() ? std::nullopt : std::optional<QString>(token), canonicalText(m_id));
        m_header->setToken(text);
    });
    // A token that was locked when the editor opened shows once the keyring is unlocked.
    connect(&env.keychain, &Keychain::unlocked, this, [this](const QStringList& accounts) {
        if (!accounts.contains(canonicalText(m_id)) || !m_tokenField->text().isEmpty())
            return;
        const QString token = m_env.keychain.get(canonicalText(m_id)).value_or(QString());
        const QSignalBlocker unchanged(m_tokenField);
        m_tokenField->setText(token);
        m_header->setToken(token);
    });
    m_deviceList = CameraDevices::all();
    connect(&env.store, &SourceStore::sourcesChanged, this, &SourceEditor::refresh);
    refresh();
    if (const auto source = current(); source && source->kind == SourceKind::HomeAssistant && !stored.isEmpty())
        QMetaObject::invokeMethod(this, &SourceEditor::loadHACameras, Qt::QueuedConnection);
}

std::optional<CameraSource> SourceEditor::current() const { return m_env.store.find(m_id); }

void SourceEditor::write(const std::function<void(CameraSource&)>& change)
{
    auto source = current();
    if (!source)
        return;
    change(*source);
    m_env.store.update(*source);
}

bool SourceEditor::rowShown(const QString& title) const
{
    for (int row = 0; row < m_connection->rowCount(); ++row) {
        const QLayoutItem* label = m_connection->itemAt(row, QFormLayout::LabelRole);
        const auto* text = label ? qobject_cast<const QLabel*>(label->widget()) : nullptr;
        if (text && text->text() == title && m_connection->isRowVisible(row))
            return true;
    }
    if (title == u"Refresh every")
        return !m_intervalRow->isHidden();
    return false;
}

bool SourceEditor::ffmpegWarningShown() const
{
    int row = -1;
    QFormLayout::ItemRole role{};
    m_connection->getWidgetPosition(m_ffmpegRow, &row, &role);
    return row >= 0 && m_connection->isRowVisible(row);
}

void SourceEditor::refresh()
{
    const auto source = current();
    if (!source)
        return;
    const SourceKind kind = source->kind;
    m_kind->setCurrentIndex(m_kind->findData(int(kind)));
    if (m_address->text() != source->url)
        m_address->setText(source->url);
    m_address->setPlaceholderText(addressPrompt(kind));
    m_tokenField->setPlaceholderText(kind == SourceKind::HomeAssistant ? u"Long-lived access token"_qs
                                                                       : u"Optional"_qs);
    const bool network = kind != SourceKind::Device;
    m_connection->setRowVisible(m_address, network);
    m_connection->setRowVisible(m_tokenField, network);
    m_connection->setRowVisible(m_haRow, kind == SourceKind::HomeAssistant);
    m_connection->setRowVisible(m_deviceRow, kind == SourceKind::Device);
    m_connection->setRowVisible(m_ffmpegRow,
                                kind == SourceKind::FFmpeg &&
                                    !(m_env.ffmpegPath ? m_env.ffmpegPath() : FFmpeg::path()).has_value());
    m_help->setText(SourceKinds::help(kind));

    {
        const QSignalBlocker mirrorBlock(m_mirror);
        const QSignalBlocker gridBlock(m_grid);
        m_mirror->setChecked(source->mirror);
        m_grid->setChecked(source->inGrid.value_or(false));
    }
    m_intervalRow->setVisible(kind == SourceKind::Snapshot);
    m_intervalLabel->setText(shortNumber(source->interval) + u" s"_qs);
    m_stepper->setLimits(source->interval < kMaxInterval, source->interval > kMinInterval);

    if (kind == SourceKind::Device)
        fillDevices();
    if (kind == SourceKind::HomeAssistant)
        fillEntities();
    m_header->refresh();
}

void SourceEditor::fillDevices()
{
    const auto source = current();
    if (!source)
        return;
    const QSignalBlocker block(m_devices);
    m_devices->clear();
    m_devices->addItem(u"Default"_qs, QString());
    if (!m_deviceList.isEmpty())
        m_devices->insertSeparator(m_devices->count());
    bool known = source->deviceID.isEmpty();
    for (const CaptureDevice& device : m_deviceList) {
        m_devices->addItem(device.name, device.id);
        known = known || device.id == source->deviceID;
    }
    if (!known)
        m_devices->addItem(u"Not connected"_qs, source->deviceID);
    for (int i = 0; i < m_devices->count(); ++i) {
        if (m_devices->itemData(i).typeId() == QMetaType::QString && m_devices->itemData(i).toString() == source->deviceID) {
            m_devices->setCurrentIndex(i);
            break;
        }
    }
}

void SourceEditor::fillEntities()
{
    const auto source = current();
    if (!source)
        return;
    const QString entity = source->entity.value_or(QString());
    const QSignalBlocker block(m_entities);
    m_entities->clear();
    m_entities->addItem(u"Choose…"_qs, QString());
    bool listed = false;
    for (const HomeAssistant::Camera& camera : m_haCameras) {
        m_entities->addItem(camera.name, camera.id);
        listed = listed || camera.id == entity;
    }
    if (source->entity && !entity.isEmpty() && !listed)
        m_entities->addItem(entity, entity);
    m_entities->setCurrentIndex(qMax(0, m_entities->findData(entity)));
    m_haMessage->setVisible(m_haText.has_value());
    m_haMessage->setText(m_haText.value_or(QString()));
    m_haMessage->setToolTip(m_haText.value_or(QString()));
}

void SourceEditor::loadHACameras()
{
    const auto source = current();
    if (!source)
        return;
    const auto setMessage = [this](std::optional<QString> text) {
        m_haText = std::move(text);
        fillEntities();
    };
    const auto base = HomeAssistant::baseURL(source->url);
    if (!base)
        return setMessage(u"Enter the address first"_qs);
    const QString token = m_tokenField->text();
    if (token.isEmpty())
        return setMessage(u"Paste the token first"_qs);
    setMessage(u"Loading…"_qs);
    // The request carries the token as the keychain keeps it: a pasted token's stray blanks would
    // only earn a refusal here while the camera itself works.
    HomeAssistant::cameras(*base, trimmedToken(token), this, [this, setMessage](HomeAssistant::Result<QList<HomeAssistant::Camera>> r) {
        if (auto* failure = std::get_if<HomeAssistant::Failure>(&r))
            return setMessage(failure->errorDescription);
        m_haCameras = std::get<QList<HomeAssistant::Camera>>(std::move(r));
        setMessage(m_haCameras.isEmpty() ? std::optional<QString>(u"No cameras found"_qs) : std::nullopt);
    });
}

void SourceEditor::askDelete()
{
    const auto source = current();
    if (!source || m_confirm)
        return;
    m_confirm = new QMessageBox(this);
    m_confirm->setObjectName(u"deleteDialog"_qs);
    m_confirm->setIcon(QMessageBox::Warning);
    const QString title = u"Delete \"%1\"?"_qs.arg(source->name);
    m_confirm->setWindowTitle(title);
    m_confirm->setTextFormat(Qt::PlainText);
    m_confirm->setText(title);
    m_confirm->setInformativeText(u"Its settings and saved token are removed."_qs);
    QPushButton* remove = m_confirm->addButton(u"Delete"_qs, QMessageBox::DestructiveRole);
    remove->setObjectName(u"confirmDelete"_qs);
    m_confirm->addButton(QMessageBox::Cancel);
    m_confirm->setDefaultButton(QMessageBox::Cancel);
    m_confirm->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_confirm, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove && m_onDelete)
            QMetaObject::invokeMethod(this, [onDelete = m_onDelete] { onDelete(); }, Qt::QueuedConnection);
    });
    m_confirm->open();
}

// ---------------------------------------------------------------------------------------------
// GeneralPage

namespace {
struct Segment {
    const char16_t* title;
    double width;
};
constexpr Segment kSegments[] = {{u"Small", 320}, {u"Medium", 400}, {u"Large", 560}, {u"Extra Large", 720}};
} // namespace

GeneralPage::GeneralPage(SettingsEnvironment& env, QWidget* parent)
    : QWidget(parent)
    , m_env(env)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(18);

    // Name and version.
    auto* about = new FormSection(QString(), this);
    auto* aboutRow = new QHBoxLayout(about->card());
    aboutRow->setContentsMargins(12, 4 + 8, 12, 4 + 8);
    aboutRow->setSpacing(14);
    auto* icon = new QLabel(about->card());
    icon->setObjectName(u"appIcon"_qs);
    const QIcon appIcon = Symbols::appIcon();
    icon->setPixmap(appIcon.pixmap(QSize(52, 52), devicePixelRatioF()));
    icon->setFixedSize(52, 52);
    icon->setScaledContents(true);
    aboutRow->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* title = new QLabel(u"Vistrel"_qs, about->card());
    title->setFont(titleFont());
    m_version = secondaryLabel(u"Version "_qs + version(), about->card());
    m_version->setObjectName(u"versionLabel"_qs);
    names->addWidget(title);
    names->addWidget(m_version);
    aboutRow->addLayout(names, 1);
    layout->addWidget(about);

    // Popover size.
    auto* window = new FormSection(u"Window"_qs, this);
    auto* windowForm = formIn(window->card());
    auto* segments = new QWidget(window->card());
    auto* segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    segmentsLayout->setSpacing(0);
    for (const Segment& segment : kSegments) {
        auto* button = new QToolButton(segments);
        button->setText(QString::fromUtf16(segment.title));
        button->setCheckable(true);
        button->setAutoExclusive(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const double width = segment.width;
        connect(button, &QToolButton::clicked, this, [this, width] {
            m_env.settings.setValue(SettingsKey::popoverWidth, width);
            showWidth(width);
            emit popoverWidthChanged(width);
        });
        segmentsLayout->addWidget(button);
        m_segments.append(button);
    }
    windowForm->addRow(u"Size"_qs, segments);
    layout->addWidget(window);
    const QVariant stored = env.settings.value(SettingsKey::popoverWidth);
    bool ok = false;
    const double width = stored.isValid() ? stored.toDouble(&ok) : kDefaultWidth;
    showWidth(stored.isValid() && !ok ? -1 : width);

    // Opening at login.
    auto* startup = new FormSection(u"Startup"_qs, this);
    auto* startupLayout = new QVBoxLayout(startup->card());
    startupLayout->setContentsMargins(12, 10, 12, 10);
    startupLayout->setSpacing(2);
    m_login = new QCheckBox(u"Open at login"_qs, startup->card());
    m_login->setObjectName(u"loginSwitch"_qs);
    m_login->setChecked(env.loginItem.isEnabled());
    m_loginError = new QLabel(startup->card());
    m_loginError->setObjectName(u"loginError"_qs);
    m_loginError->setWordWrap(true);
    m_loginError->setTextFormat(Qt::PlainText);
    m_loginError->setContentsMargins(22, 0, 0, 0);
    setTextColor(m_loginError, kRed);
    m_loginError->hide();
    startupLayout->addWidget(m_login);
    startupLayout->addWidget(m_loginError);
    connect(m_login, &QCheckBox::toggled, this, &GeneralPage::loginToggled);
    layout->addWidget(startup);

    // How to use.
    auto* help = new FormSection(u"How to Use"_qs, this);
    auto* helpForm = formIn(help->card());
    const auto addRow = [&](QWidget* title, const QString& value) {
        auto* text = secondaryLabel(value, help->card());
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        helpForm->addRow(title, text);
    };
    addRow(new QLabel(u"Click"_qs, help->card()), u"Opens the picture; click outside to close it"_qs);
    addRow(new QLabel(u"Right-click"_qs, help->card()), u"Pick a camera, multi-camera view, settings"_qs);
    addRow(textWithSymbol(QString(), u"square.grid.2x2"_qs, u" button"_qs, QApplication::font(), textColor(this),
                          help->card()),
           u"Switches between one camera and the grid"_qs);
    addRow(new QLabel(u"Click a grid tile"_qs, help->card()), u"Enlarges that camera"_qs);
    layout->addWidget(help);
    layout->addStretch(1);
}

QString GeneralPage::version()
{
    const QString text = QStringLiteral(VISTREL_VERSION);
    return text.isEmpty() ? u"1.0"_qs : text;
}

void GeneralPage::showWidth(double width)
{
    for (qsizetype i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setChecked(kSegments[i].width == width);
}

void GeneralPage::loginToggled(bool on)
{
    const auto failure = on ? m_env.loginItem.registerItem() : m_env.loginItem.unregisterItem();
    m_loginError->setText(failure.value_or(QString()));
    m_loginError->setVisible(failure.has_value());
}

// ---------------------------------------------------------------------------------------------
// SettingsView

SettingsView::SettingsView(SettingsEnvironment& env, bool startOnGeneral, QWidget* parent)
    : QWidget(parent)
    , m_env(env)
    , m_startOnGeneral(startOnGeneral)
{
    setMinimumSize(760, 520);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    m_sidebar = new Sidebar(env.store, split);
    m_detailHost = new QWidget(split);
    auto* detailLayout = new QVBoxLayout(m_detailHost);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    split->addWidget(m_sidebar);
    split->addWidget(m_detailHost);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({230, 590});
    layout->addWidget(split);

    connect(m_sidebar, &Sidebar::pageChosen, this, &SettingsView::setPage);
    connect(m_sidebar, &Sidebar::deleteCamera, this, &SettingsView::remove);
    connect(m_sidebar, &Sidebar::addCamera, this, &SettingsView::add);
    connect(&env.store, &SourceStore::sourcesChanged, this, &SettingsView::storeChanged);
    showDetail();
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_page)
        return;
    if (m_startOnGeneral)
        setPage(SettingsPage::general());
    else if (const auto selected = m_env.store.selected())
        setPage(SettingsPage::camera(selected->id));
    else
        setPage(SettingsPage::general());
}

void SettingsView::setPage(const std::optional<SettingsPage>& page)
{
    m_page = page;
    m_sidebar->setPage(page);
    showDetail();
}

void SettingsView::add(SourceKind kind) { setPage(SettingsPage::camera(m_env.store.add(kind))); }

void SettingsView::remove(const QUuid& id)
{
    const auto next = m_env.store.remove(id);
    setPage(next ? SettingsPage::camera(*next) : SettingsPage::general());
}

QString SettingsView::title() const
{
    if (m_page && m_page->kind == SettingsPage::Kind::General)
        return u"General"_qs;
    if (m_page) {
        if (const auto source = m_env.store.find(m_page->id))
            return source->name.isEmpty() ? u"Camera"_qs : source->name;
    }
    return u"Vistrel"_qs;
}

SourceEditor* SettingsView::editor() const { return m_detailIsEditor ? m_detail->findChild<SourceEditor*>() : nullptr; }

GeneralPage* SettingsView::generalPage() const { return m_detail ? m_detail->findChild<GeneralPage*>() : nullptr; }

void SettingsView::storeChanged()
{
    // The editor stays (with its token, device and camera lists) while its camera does; it only
    // reads the record again.
    const bool cameraExists = m_page && m_page->kind == SettingsPage::Kind::Camera && m_env.store.find(m_page->id);
    if (m_detailIsEditor && cameraExists && m_detailPage == m_page) {
        emit titleChanged(title());
        return;
    }
    showDetail();
}

void SettingsView::showDetail()
{
    const bool cameraExists = m_page && m_page->kind == SettingsPage::Kind::Camera && m_env.store.find(m_page->id);
    const bool sameDetail = m_detail && m_detailPage == m_page && m_detailIsEditor == cameraExists &&
                            !(m_page && m_page->kind == SettingsPage::Kind::Camera && !cameraExists);
    if (!sameDetail) {
        if (m_detail) {
            m_detail->hide(); // stops an editor's preview at once
            m_detail->deleteLater();
        }
        QWidget* detail = nullptr;
        if (m_page && m_page->kind == SettingsPage::Kind::General) {
            auto* general = new GeneralPage(m_env);
            connect(general, &GeneralPage::popoverWidthChanged, this, &SettingsView::popoverWidthChanged);
            detail = inScrollArea(general, m_detailHost);
        } else if (cameraExists) {
            const QUuid id = m_page->id;
            auto* editor = new SourceEditor(m_env, id, [this, id] { remove(id); });
            detail = inScrollArea(editor, m_detailHost);
        } else {
            detail = emptyState(!m_env.store.sources().isEmpty(), m_detailHost);
        }
        m_detailHost->layout()->addWidget(detail);
        m_detail = detail;
        m_detailPage = m_page;
        m_detailIsEditor = cameraExists;
    } else if (!cameraExists && m_detail->objectName() == u"emptyState") {
        // The hint depends on whether any camera is left.
        if (auto* description = m_detail->findChild<QLabel*>(u"emptyDescription"_qs))
            description->setText(m_env.store.sources().isEmpty() ? u"Add a camera with + on the left."_qs
                                                                 : u"Pick a camera on the left to edit it."_qs);
    }
    emit titleChanged(title());
}

// ---------------------------------------------------------------------------------------------
// SettingsWindow

SettingsWindow::SettingsWindow(SettingsEnvironment env, QWidget* parent, bool startOnGeneral)
    : QWidget(parent, Qt::Window)
    , m_env(std::move(env))
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(u"Vistrel Settings"_qs);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new SettingsView(m_env, startOnGeneral, this);
    layout->addWidget(m_view);
    connect(m_view, &SettingsView::titleChanged, this, &QWidget::setWindowTitle);
    connect(m_view, &SettingsView::popoverWidthChanged, this, &SettingsWindow::popoverWidthChanged);

    resize(820, 580);
    const QByteArray saved = m_env.settings.value(SettingsKey::settingsWindowGeometry).toByteArray();
    if (saved.isEmpty() || !restoreGeometry(saved)) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect centred(QPoint(), size());
            centred.moveCenter(screen->availableGeometry().center());
            move(centred.topLeft());
        }
    }
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::saveGeometryNow() { m_env.settings.setValue(SettingsKey::settingsWindowGeometry, saveGeometry()); }

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    saveGeometryNow();
    hide();
    event->ignore();
}

void SettingsWindow::hideEvent(QHideEvent* event)
{
    if (!event->spontaneous())
        saveGeometryNow();
    QWidget::hideEvent(event);
}
