/*
 * Builds the general settings page from four stacked sections and applies each choice as soon as
 * it is made. A click on a size segment stores the width, marks the segment and emits
 * popoverWidthChanged(); the login box calls the login item and shows the reason if that fails.
 * The stored width and the login state are read once, while the sections are built in the
 * constructor.
 */
#include "Views/Settings/GeneralPage.h"

#include "Platform/Settings.h"
#include "Platform/UI/Symbols.h"
#include "Viewer/Viewer.h"
#include "Views/Common/Appearance.h"
#include "Views/Settings/FormSection.h"
#include "Views/Settings/SettingsEnvironment.h"
#include "Views/Settings/SymbolText.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// One choice of size: the button's text and the width that is stored for it.
struct Segment {
    const char16_t* title;
    double width;
};
// The buttons are made in this order and showWidth() pairs them with this table by index, so both
// must keep the same order. Widths are compared exactly; whole numbers like these survive that.
constexpr Segment kSegments[] = {{u"Small", 320}, {u"Medium", 400}, {u"Large", 560}, {u"Extra Large", 720}};
} // namespace

GeneralPage::GeneralPage(SettingsEnvironment& env, QWidget* parent)
    : QWidget(parent)
    , m_env(env)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(18);
    layout->addWidget(buildAboutSection());
    layout->addWidget(buildWindowSection());
    layout->addWidget(buildStartupSection());
    layout->addWidget(buildHowToUseSection());
    // Takes up the spare height, so that the sections stay together at the top.
    layout->addStretch(1);
}

// The icon, the name and the version.
QWidget* GeneralPage::buildAboutSection()
{
    auto* about = new FormSection(QString(), this);
    // The card gets its own row layout here instead of a form from addForm(), as it can hold one
    // layout.
    auto* aboutRow = new QHBoxLayout(about->card());
    aboutRow->setContentsMargins(12, 4 + 8, 12, 4 + 8);
    aboutRow->setSpacing(14);
    auto* icon = new QLabel(about->card());
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setAccessibleName(QStringLiteral("Vistrel icon"));
    const QIcon appIcon = Symbols::appIcon();
    icon->setPixmap(appIcon.pixmap(QSize(52, 52), devicePixelRatioF()));
    icon->setFixedSize(52, 52);
    // An icon may return a pixmap smaller than the size asked for; scaling it fills the fixed 52 ×
    // 52 square all the same.
    icon->setScaledContents(true);
    aboutRow->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Vistrel"), about->card());
    title->setFont(textFont(TextStyle::Title2, QFont::DemiBold));
    m_version = secondaryLabel(QStringLiteral("Version ") + version(), about->card());
    m_version->setObjectName(QStringLiteral("versionLabel"));
    names->addWidget(title);
    names->addWidget(m_version);
    aboutRow->addLayout(names, 1);
    return about;
}

// The popover's size, one segment per width.
QWidget* GeneralPage::buildWindowSection()
{
    auto* window = new FormSection(QStringLiteral("Window"), this);
    auto* windowForm = window->addForm();
    auto* segments = new QWidget(window->card());
    auto* segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 0, 0, 0);
    segmentsLayout->setSpacing(0);
    for (const Segment& segment : kSegments) {
        auto* button = new QToolButton(segments);
        button->setText(QString::fromUtf16(segment.title));
        button->setCheckable(true);
        // Which segment is lit is decided by showWidth() alone, not by the buttons among
        // themselves.
        button->setAutoExclusive(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const double width = segment.width;
        // A checkable button has already toggled itself when clicked() arrives, so a click on the
        // current size would turn it off; showWidth() checks it again. The width is stored before
        // the signal goes out.
        connect(button, &QToolButton::clicked, this, [this, width] {
            m_env.settings.setValue(SettingsKey::popoverWidth, width);
            showWidth(width);
            emit popoverWidthChanged(width);
        });
        segmentsLayout->addWidget(button);
        m_segments.append(button);
    }
    windowForm->addRow(QStringLiteral("Size"), segments);
    // With nothing stored, the default width is shown. A stored number lights its segment, or none
    // if it fits none, such as 500. A stored value that isn't a number becomes -1, which matches
    // no segment. Nothing is written back here.
    const QVariant stored = m_env.settings.value(SettingsKey::popoverWidth);
    bool ok = false;
    const double width = stored.isValid() ? stored.toDouble(&ok) : Viewer::kDefaultWidth;
    showWidth(stored.isValid() && !ok ? -1 : width);
    return window;
}

// Opening at login, with the reason when the desktop refuses.
QWidget* GeneralPage::buildStartupSection()
{
    auto* startup = new FormSection(QStringLiteral("Startup"), this);
    auto* startupLayout = new QVBoxLayout(startup->card());
    startupLayout->setContentsMargins(12, 10, 12, 10);
    startupLayout->setSpacing(2);
    m_login = new QCheckBox(QStringLiteral("Open at login"), startup->card());
    m_login->setObjectName(QStringLiteral("loginSwitch"));
    // Set before toggled() is connected below; otherwise showing the current state would itself
    // register the login item.
    m_login->setChecked(m_env.loginItem.isEnabled());
    m_loginError = new QLabel(startup->card());
    m_loginError->setObjectName(QStringLiteral("loginError"));
    m_loginError->setWordWrap(true);
    // The reason is shown as it comes, even if it holds characters that would read as markup.
    m_loginError->setTextFormat(Qt::PlainText);
    m_loginError->setContentsMargins(22, 0, 0, 0);
    setTextColor(m_loginError, Colors::red);
    m_loginError->hide();
    startupLayout->addWidget(m_login);
    startupLayout->addWidget(m_loginError);
    connect(m_login, &QCheckBox::toggled, this, &GeneralPage::loginToggled);
    return startup;
}

// What the tray icon's clicks do.
QWidget* GeneralPage::buildHowToUseSection()
{
    auto* help = new FormSection(QStringLiteral("How to Use"), this);
    auto* helpForm = help->addForm();
    // Captures by reference, which holds because it is called only before this method returns. The
    // title is a widget, not a string, since one row has a symbol within its text.
    const auto addRow = [&](QWidget* title, const QString& value) {
        auto* text = secondaryLabel(value, help->card());
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        helpForm->addRow(title, text);
    };
    addRow(new QLabel(QStringLiteral("Click"), help->card()),
           QStringLiteral("Opens the picture; click outside to close it"));
    addRow(new QLabel(QStringLiteral("Right-click"), help->card()),
           QStringLiteral("Pick a camera, multi-camera view, settings"));
    addRow(new SymbolText(QString(), QStringLiteral("square.grid.2x2"), QStringLiteral("Multi-camera view"),
                          QStringLiteral(" button"), QApplication::font(),
                          palette().color(QPalette::WindowText), help->card()),
           QStringLiteral("Switches between one camera and the grid"));
    addRow(new QLabel(QStringLiteral("Click a grid tile"), help->card()),
           QStringLiteral("Enlarges that camera"));
    return help;
}

QString GeneralPage::version()
{
    // The macro has to be a string literal, as QStringLiteral builds the string at compile time.
    // An empty one falls back to 1.0.
    const QString text = QStringLiteral(VISTREL_VERSION);
    return text.isEmpty() ? QStringLiteral("1.0") : text;
}

void GeneralPage::showWidth(double width)
{
    // For 400 the second segment is checked and the others are cleared; -1 clears them all.
    // setChecked() doesn't emit clicked(), so this can't set off the handler that stores the
    // width.
    for (qsizetype i = 0; i < m_segments.size(); ++i)
        m_segments[i]->setChecked(kSegments[i].width == width);
}

void GeneralPage::loginToggled(bool on)
{
    // Both calls return an optional reason, and no value means success. The text and its
    // visibility are set each time, so a toggle that succeeds also clears the reason left by an
    // earlier one.
    const auto failure = on ? m_env.loginItem.registerItem() : m_env.loginItem.unregisterItem();
    m_loginError->setText(failure.value_or(QString()));
    m_loginError->setVisible(failure.has_value());
}
