#include "Views/Settings/SettingsWindow.h"

#include "Platform/Settings.h"
#include "Sources/FFmpeg.h"
#include "Sources/Keychain.h"
#include "Views/Common/Appearance.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/Sidebar.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(SettingsEnvironment env, QWidget* parent, bool startOnGeneral)
    : QWidget(parent, Qt::Window)
    , m_env(std::move(env))
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Vistrel Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setFont(textFont(TextStyle::Callout));
    m_notice->setContentsMargins(12, 7, 12, 7);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setAutoFillBackground(true);
    QPalette palette = m_notice->palette();
    palette.setColor(QPalette::Window, Colors::noticeBackground);
    palette.setColor(QPalette::WindowText, Colors::noticeText);
    m_notice->setPalette(palette);
    m_notice->hide();
    layout->addWidget(m_notice);
    m_view = new SettingsView(m_env, startOnGeneral, this);
    layout->addWidget(m_view, 1);
    connect(m_view, &SettingsView::titleChanged, this, &QWidget::setWindowTitle);
    connect(m_view, &SettingsView::popoverWidthChanged, this, &SettingsWindow::popoverWidthChanged);
    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);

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

void SettingsWindow::showAddMenu() { m_view->sidebar()->showAddMenu(); }

void SettingsWindow::setNotice(const QString& text)
{
    m_notice->setText(text);
    // An empty text hides the label, and the layout then gives its space to the view.
    m_notice->setVisible(!text.isEmpty());
}

QString SettingsWindow::notice() const { return m_notice->text(); }

void SettingsWindow::saveGeometryNow()
{
    m_env.settings.setValue(SettingsKey::settingsWindowGeometry, saveGeometry());
}

void SettingsWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape comes here only when nothing with the keyboard took it: an open drop-down or menu
    // closes itself on it, and only with none open does it close the window. (A shortcut would be
    // asked before the open list.)
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window (it is not deleted on close). The close is accepted: a window
    // that refuses to close would make Qt give up quitting the application or ending the session.
    saveGeometryNow();
    QWidget::closeEvent(event);
}

void SettingsWindow::hideEvent(QHideEvent* event)
{
    // A spontaneous hide comes from the window system, such as minimising, and is not saved. A
    // direct hide() sends no close event, so saving in closeEvent() alone would miss it; an
    // ordinary close of the visible window saves in both places.
    if (!event->spontaneous())
        saveGeometryNow();
    QWidget::hideEvent(event);
}
