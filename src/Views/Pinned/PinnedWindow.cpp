/*
 * Shows one camera in a frame that stays on top, with a stream controller of its own. Showing the
 * window starts an idle stream; closing, dismissing or destroying it stops the stream. Resizes,
 * moves and a new picture shape end in settle(), which fits the window to the picture and stores
 * its geometry. A close by the user is reported through closed(), whereas dismiss() goes quietly.
 * Position and size are kept in the settings under the camera's id.
 */
#include "Views/Pinned/PinnedWindow.h"

#include "Platform/Settings.h"
#include "Platform/UI/Symbols.h"
#include "Platform/UI/WindowHints.h"
#include "Stream/StreamController.h"
#include "Stream/StreamServices.h"
#include "Viewer/Viewer.h"
#include "Views/Common/PictureActions.h"
#include "Views/Common/StaleBadge.h"
#include "Views/Common/StatusOverlay.h"
#include "Views/Common/VideoContent.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 24;  // from the screen's edge, the first time
constexpr int kCascade = 28; // between windows pinned one after the other
constexpr int kMinimumSide = 90;

QString titleFor(const CameraSource& camera)
{
    return camera.name.isEmpty() ? QStringLiteral("Vistrel") : camera.name;
}

// The picture's turned shape before its first picture: the one measured last time, else 16:9.
double startAspect(const CameraSource& camera, Settings& settings)
{
    // A quarter turn swaps the sides, so the fallback becomes 9:16.
    const bool onItsSide = camera.rotation == 90 || camera.rotation == 270;
    return StreamController::savedAspect(camera.id, settings).value_or(onItsSide ? 9.0 / 16.0 : 16.0 / 9.0);
}

} // namespace

PinnedWindow::PinnedWindow(const CameraSource& camera, Settings& settings, const Keychain& keychain,
                           StreamServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_camera(camera)
    , m_settings(settings)
    , m_stream(std::make_unique<StreamController>(settings, keychain, services))
    , m_content(new VideoContent(*m_stream, camera.mirror, true, this))
    , m_overlay(new StatusOverlay(*m_stream, false, this))
    , m_stale(new StaleBadge(*m_stream, 8, this))
    , m_pictures(new PictureActions(
          *m_stream, [this] { return m_camera.name; }, this))
{
    // Closing only hides the window; whoever listens to closed() decides when it is deleted.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("pinnedWindow"));
    setWindowTitle(titleFor(camera));
    setWindowIcon(Symbols::appIcon());
    setAccessibleName(titleFor(camera));
    // 90 by 50: the integer division drops the fraction of 50.625.
    setMinimumSize(kMinimumSide, kMinimumSide * 9 / 16);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &PinnedWindow::settle);
    connect(m_stream.get(), &StreamController::aspectChanged, this, [this] {
        // An invalid size makes settle() keep the width and work out the height from the new
        // shape.
        m_settledSize = QSize(); // the picture's shape changed, not the user's size
        settle();
    });
    m_pictures->addShortcuts(this);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QWidget::close);

    // Without stored geometry the byte array is empty and restoreGeometry() returns false, as it
    // does for data it cannot read.
    if (!restoreGeometry(
            m_settings.value(SettingsKey::pinnedGeometry(canonicalText(camera.id))).toByteArray()))
        placeFirstTime();
    m_settledSize = size();
}

PinnedWindow::~PinnedWindow() { m_stream->stop(); }

void PinnedWindow::placeFirstTime()
{
    const double aspect = startAspect(m_camera, m_settings);
    const int width = int(std::lround(Viewer::widthSetting(m_settings)));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // The height of 0 is never used: with keepHeight false, fitted() derives it from the width.
    resize(fitted(QSize(width, 0), aspect, room.size() * 0.9, false));
    int others = 0;
    // Counts the other pinned windows on screen, each adding one step: with one of them the offset
    // is 24 + 28 = 52 from the top and the right.
    for (QWidget* window : QApplication::topLevelWidgets())
        others += window != this && qobject_cast<PinnedWindow*>(window) && window->isVisible();
    // At the top right, where a camera stays out of the way of most work; the next one a step in.
    const QPoint topRight =
        room.topRight() + QPoint(-kMargin - others * kCascade, kMargin + others * kCascade);
    move(std::max(room.left(), topRight.x() - width), topRight.y());
}

// Gives the size of the wanted shape that fits the room, led by one side. At 16:9, 400 by 300
// becomes 400 by 225, or 533 by 300 with keepHeight.
QSize PinnedWindow::fitted(QSize size, double aspect, QSize room, bool keepHeight)
{
    // A shape that is not finite becomes 16:9, and the limits rule out a division by zero below.
    const double a = std::clamp(std::isfinite(aspect) ? aspect : 16.0 / 9.0, 0.2, 5.0);
    double width = size.width();
    double height = size.height();
    if (keepHeight)
        width = height * a;
    else
        height = width / a;
    // Height first, then width, each time recomputing the other side. In a room of 1216 by 760, a
    // width of 1500 at 16:9 gives a height of 844, cut to 760 with width 1351, then to 1216 by
    // 684. The second cut only shrinks the height, so the first limit still holds.
    if (height > room.height()) {
        height = room.height();
        width = height * a;
    }
    if (width > room.width()) {
        width = room.width();
        height = width / a;
    }
    return {std::max(1, int(std::lround(width))), std::max(1, int(std::lround(height)))};
}

void PinnedWindow::setCamera(const CameraSource& camera)
{
    const CameraSource before = m_camera;
    m_camera = camera;
    setWindowTitle(titleFor(camera));
    setAccessibleName(titleFor(camera));
    m_content->setMirror(camera.mirror);
    // What the view draws, and the turn of the running picture, change without a restart.
    CameraSource drawn = before;
    drawn.name = camera.name;
    drawn.mirror = camera.mirror;
    drawn.inGrid = camera.inGrid;
    if (drawn.sameButTurn(camera)) {
        m_stream->setTurn(camera.rotation, camera.flipVertical);
        return;
    }
    // A hidden window only takes over the record.
    if (isVisible())
        startCamera();
}

void PinnedWindow::startCamera()
{
    // Decoded for the window as large as it is (on a screen of twice the pixels), within reason.
    m_stream->setMaxPixelSize(std::clamp(2 * std::max(width(), height()), 400, 1920));
    m_stream->start(m_camera);
}

void PinnedWindow::dismiss()
{
    // Tells closeEvent() to stay silent if a close still follows.
    m_dismissed = true;
    // Before hide(), since storeGeometry() does nothing for a hidden window.
    storeGeometry();
    m_stream->stop();
    hide();
}

// The menu is a child of the window and would live as long as it does; contextMenuEvent() has it
// deleted on closing.
QMenu* PinnedWindow::buildContextMenu()
{
    auto* menu = new QMenu(this);
    m_pictures->addTo(menu, true);
    menu->addSeparator();
    QAction* close = menu->addAction(QStringLiteral("Close"), this, &QWidget::close);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    close->setShortcutContext(Qt::WidgetShortcut); // shown here; the window's own shortcut works
    return menu;
}

void PinnedWindow::showEvent(QShowEvent* event)
{
    // Before the window is mapped: the window manager reads it then.
    WindowHints::keepOutOfTaskbar(this);
    QWidget::showEvent(event);
    m_dismissed = false;
    // A window shown again while its stream is running or has failed does not start it anew.
    if (m_stream->status().kind == StreamStatus::Kind::Idle)
        startCamera();
}

void PinnedWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (m_dismissed)
        return;
    // The window is still visible during its close event, so its geometry can be stored here.
    storeGeometry();
    m_stream->stop();
    // Last, because the receiver may let go of the window.
    emit closed(m_camera.id);
}

void PinnedWindow::resizeEvent(QResizeEvent*)
{
    m_content->setGeometry(rect());
    m_overlay->setGeometry(rect());
    m_stale->place();
    // Each event restarts the single-shot timer, so a drag leads to one settle() after it pauses.
    // Sizes set by settle() itself do not count.
    if (!m_fitting)
        m_settle.start(m_stream->services().durations.pinnedResizeSettle);
}

void PinnedWindow::moveEvent(QMoveEvent*)
{
    // A move leaves the size alone, but settle() is also what stores the new position.
    if (!m_fitting)
        m_settle.start(m_stream->services().durations.pinnedResizeSettle);
}

void PinnedWindow::settle()
{
    const QScreen* shown = screen();
    const QSize room = (shown ? shown->availableGeometry().size() : QSize(1280, 800)) * 0.95;
    // The side the user changed leads; the other follows the picture's shape.
    const bool keepHeight =
        m_settledSize.isValid() && m_settledSize.width() == width() && m_settledSize.height() != height();
    const QSize wanted = fitted(size(), m_stream->aspect(), room, keepHeight);
    // A difference of one pixel is put down to rounding and left, so the window is not resized
    // over it.
    if (std::abs(wanted.width() - width()) > 1 || std::abs(wanted.height() - height()) > 1) {
        m_fitting = true;
        resize(wanted);
        m_fitting = false;
    }
    // What the next change by the user is measured against.
    m_settledSize = size();
    storeGeometry();
}

void PinnedWindow::storeGeometry()
{
    if (isVisible())
        m_settings.setValue(SettingsKey::pinnedGeometry(canonicalText(m_camera.id)), QWidget::saveGeometry());
}

void PinnedWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = buildContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup() returns at once, so the menu has to outlive this method.
    menu->popup(event->globalPos());
}
