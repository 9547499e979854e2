/*
 * Builds the toolbar that acts on the selected camera and on the set of cameras shown in the grid.
 * User actions go out to the viewer, the store or the callbacks handed in. The bar does not update
 * its own widgets from a click, but redraws them in refresh(), which the viewer's mode signal and
 * the store's two signals trigger. The grid menu is filled just before it opens, and the camera
 * for the browser button is a copy taken at the last refresh. The pin button stays hidden until
 * setPin() supplies a callback.
 */
#include "Views/Popover/BottomBar.h"

#include "Browser/Browser.h"
#include "Platform/PlatformText.h"
#include "Platform/UI/MenuText.h"
#include "Platform/UI/Symbols.h"
#include "Sources/SourceStore.h"
#include "Stream/StreamController.h"
#include "Viewer/Viewer.h"
#include "Views/Common/ElidingComboBox.h"
#include "Views/Common/StatusDot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace {

QToolButton* iconButton(QWidget* parent, const QString& accessibleName)
{
    // Tab focus only: a click on one of these buttons does not take the keyboard away from the
    // widget that has it, yet the buttons stay reachable from the keyboard.
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIconSize({16, 16});
    button->setAccessibleName(accessibleName);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

BottomBar::BottomBar(Viewer& viewer, SourceStore& store, Desktop& desktop, std::function<void()> openSettings,
                     QWidget* parent)
    : QWidget(parent)
    , m_viewer(viewer)
    , m_store(store)
    , m_desktop(desktop)
    , m_openSettings(std::move(openSettings))
    , m_dot(new StatusDot(viewer.single(), StatusScheme::Popover, this))
    , m_picker(new ElidingComboBox(this))
    , m_gridButton(new QToolButton(this))
    , m_gridMenu(new QMenu(this))
    , m_browser(iconButton(this, platformText(PlatformText::OpenLargeInBrowser)))
    , m_mode(iconButton(this, QString()))
    , m_settings(iconButton(this, QStringLiteral("Settings")))
    , m_pin(iconButton(this, QStringLiteral("Pin")))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(m_picker, 0, Qt::AlignVCenter);
    row->addWidget(m_gridButton, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_pin);
    row->addWidget(m_browser);
    row->addWidget(m_mode);
    row->addWidget(m_settings);

    m_picker->setAccessibleName(QStringLiteral("Camera"));
    // Its title, hidden: a screen reader reads it through the label relation.
    auto* title = new QLabel(QStringLiteral("Camera"), this);
    // A buddy also needs the label to exist, so it is hidden rather than left out; as a child of
    // the bar outside the row layout it takes no room.
    title->setBuddy(m_picker);
    title->hide();
    m_picker->setAccessibleDescription(QStringLiteral("The camera shown"));
    m_gridButton->setAccessibleDescription(QStringLiteral("The cameras of the multi-camera view"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // activated fires only for a choice made by the user, not when refresh() sets the current
    // index, so redrawing the bar cannot write a selection back to the store. The item's data
    // holds the camera's id as text; text that does not parse as an id is ignored.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const std::optional<QUuid> id = uuidFromText(m_picker->itemData(index).toString());
        if (id)
            m_store.setSelectedID(*id);
    });

    m_gridButton->setPopupMode(QToolButton::InstantPopup);
    m_gridButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_gridButton->setMenu(m_gridMenu);
    m_gridButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The menu is rebuilt each time it is about to open, so refresh() need not keep a closed menu
    // up to date.
    connect(m_gridMenu, &QMenu::aboutToShow, this, &BottomBar::fillGridMenu);

    const QColor tint = palette().color(QPalette::ButtonText);
    m_browser->setIcon(Symbols::icon(platformText(PlatformText::BrowserSymbol), tint));
    m_browser->setToolTip(platformText(PlatformText::OpenLargeInBrowser));
    connect(m_browser, &QToolButton::clicked, this, [this] {
        // The camera of the moment the bar was last drawn.
        if (m_browserCamera)
            Browser::open(*m_browserCamera, &m_viewer.single(), m_viewer.single().keychain(),
                          m_viewer.single().services(), m_desktop);
    });

    // Only the viewer's mode is changed here; the icon, the tip and the visible widgets follow
    // through modeChanged and refresh().
    connect(m_mode, &QToolButton::clicked, this, [this] {
        m_viewer.setMode(m_viewer.mode() == Viewer::Mode::Single ? Viewer::Mode::Grid : Viewer::Mode::Single);
    });

    m_pin->setIcon(Symbols::icon(QStringLiteral("pin"), tint));
    m_pin->setToolTip(QStringLiteral("Pin on top"));
    m_pin->setAccessibleDescription(
        QStringLiteral("Keeps the camera in a small window on top of the others"));
    // The selection is read at the moment of the click, unlike the browser button, which uses the
    // camera kept by the last refresh. With nothing selected, or no callback set, the click does
    // nothing.
    connect(m_pin, &QToolButton::clicked, this, [this] {
        if (const auto selected = m_store.selected(); selected && m_pinCamera)
            m_pinCamera(selected->id);
    });

    m_settings->setIcon(Symbols::icon(QStringLiteral("gearshape"), tint));
    m_settings->setToolTip(QStringLiteral("Settings"));
    m_settings->setAccessibleDescription(QStringLiteral("Opens the settings window"));
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (m_openSettings)
            m_openSettings();
    });

    connect(&viewer, &Viewer::modeChanged, this, &BottomBar::refresh);
    connect(&store, &SourceStore::sourcesChanged, this, &BottomBar::refresh);
    connect(&store, &SourceStore::selectedIDChanged, this, &BottomBar::refresh);
    // Gives the widgets their first state. m_pinCamera is still empty at this point, so the pin
    // button starts hidden.
    refresh();
}

void BottomBar::refresh()
{
    // Everything below derives from the mode and the selected camera, so refresh() can be called
    // at any time and in any order with the other setters.
    const bool single = m_viewer.mode() == Viewer::Mode::Single;
    const std::optional<CameraSource> selected = m_store.selected();

    m_dot->setVisible(single);
    m_picker->setVisible(single);
    m_gridButton->setVisible(!single);

    {
        // Clearing and refilling moves the current index several times; the blocker keeps those
        // passing states from reaching listeners of the picker.
        const QSignalBlocker block(m_picker);
        m_picker->clear();
        for (const CameraSource& source : m_store.sources())
            m_picker->addItem(source.name, canonicalText(source.id));
        // The lookup goes by id, so two cameras with the same name stay distinct. With no
        // selection, or an id that is not in the list, the index is -1 and no camera is shown as
        // current.
        m_picker->setCurrentIndex(selected ? m_picker->findData(canonicalText(selected->id)) : -1);
    }

    m_gridButton->setText(QStringLiteral("Cameras (%1)").arg(m_store.gridSources().size()));
    // A menu that is already open gets no further aboutToShow, so it has to be refilled here to
    // follow a change in the camera list.
    if (m_gridMenu->isVisible())
        fillGridMenu();

    m_pin->setVisible(single && selected && m_pinCamera);

    const bool browser = single && selected && Browser::canOpen(*selected);
    m_browser->setVisible(browser);
    // Set together with the button's visibility: it holds a camera exactly when the button is
    // offered, and the click handler opens this copy.
    m_browserCamera = browser ? selected : std::nullopt;

    // The mode button shows the mode a click leads to, not the present one: the grid symbol in
    // single mode and the rectangle in grid mode.
    const QColor tint = palette().color(QPalette::ButtonText);
    m_mode->setIcon(
        Symbols::icon(single ? QStringLiteral("square.grid.2x2") : QStringLiteral("rectangle"), tint));
    const QString modeTip = single ? QStringLiteral("Multi-camera view") : QStringLiteral("Single camera");
    m_mode->setToolTip(modeTip);
    m_mode->setAccessibleName(modeTip);
}

void BottomBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A long camera name is cut short in the picker; it never pushes the buttons out of the bar.
    const int buttons = (m_pin->isVisibleTo(this) ? 4 : 3) * (m_settings->sizeHint().width() + 8);
    // Takes off the two side margins (10 + 10), the dot, two gaps of 8 and the buttons, each
    // counted with a gap of its own. For a bar 360 wide, a dot of 8 and four buttons of 24, the
    // buttons take 4 × 32 = 128 and the name gets 360 - 20 - 8 - 16 - 128 = 188.
    const int room = width() - 20 - m_dot->width() - 8 - 8 - buttons;
    // The floor of 60 keeps the limit usable, and never negative, when the bar is very narrow.
    m_picker->setMaximumWidth(std::max(60, room));
    m_gridButton->setMaximumWidth(std::max(60, room));
}

void BottomBar::fillGridMenu()
{
    m_gridMenu->clear();
    for (const CameraSource& source : m_store.sources()) {
        QAction* toggle = m_gridMenu->addAction(menuText(source.name));
        toggle->setCheckable(true);
        // Set before toggled is connected, so filling the menu does not write to the store. A
        // camera whose inGrid has no value counts as outside the grid.
        toggle->setChecked(source.inGrid.value_or(false));
        // Copied for the lambda, because `source` refers to a list element that need not exist
        // when the user toggles the entry.
        const QUuid id = source.id;
        connect(toggle, &QAction::toggled, this, [this, id](bool on) { m_store.setInGrid(id, on); });
    }
}

void BottomBar::setPin(std::function<void(const QUuid&)> pin)
{
    m_pinCamera = std::move(pin);
    // The pin button's visibility depends on whether a callback is set, so the bar is redrawn
    // here.
    refresh();
}
