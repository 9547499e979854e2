/*
 * Edits one stored camera, found by its id, in a form that saves each change at once. The
 * constructor builds the widgets, connects them, then reads the stored values; that order matters
 * because the later steps use the widgets of the earlier ones. Edits pass through write, which
 * changes a copy of the source and hands it to the store, and the store's sourcesChanged signal
 * leads to refresh, which copies the source back into the widgets. The token takes another way,
 * between its field and the keychain. Because data flows both ways, refresh must not set off the
 * edit handlers again.
 */
#include "Views/Settings/SourceEditor.h"

#include "Platform/PlatformText.h"
#include "Platform/UI/Symbols.h"
#include "Sources/FFmpeg.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"
#include "Stream/StreamServices.h"
#include "Views/Common/Appearance.h"
#include "Views/Settings/FormSection.h"
#include "Views/Settings/SettingsEnvironment.h"
#include "Views/Settings/SourceHeader.h"
#include "Views/Settings/Stepper.h"
#include "Views/Settings/SymbolText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// In seconds. The stepper's handler clamps to these bounds, and refresh compares with them to tell
// the stepper which directions remain.
constexpr double kMinInterval = 0.5;
constexpr double kMaxInterval = 60;
constexpr double kIntervalStep = 0.5;

// Tokens arrive by paste more often than not: surrounding blanks and line breaks are no part of them.
QString trimmedToken(const QString& text) { return text.trimmed(); }
// A switch with a title and a smaller second line under it.
QCheckBox* switchWithSubtitle(const QString& title, QWidget* subtitle, QVBoxLayout* into, QWidget* parent)
{
    auto* box = new QCheckBox(title, parent);
    into->addWidget(box);
    // The indent sets the second line under the switch's title instead of under its box.
    subtitle->setContentsMargins(22, 0, 0, 0);
    into->addWidget(subtitle);
    return box;
}

// A picker that shares its row with a button: the row's title goes to it as its label too, which a
// screen reader finds only beside the picker (the form's own label names the whole row).
void nameByRowTitle(QWidget* picker, const QString& title)
{
    // The label is never seen; it exists for the buddy link alone. It shares the picker's parent,
    // which therefore owns it.
    auto* label = new QLabel(title, picker->parentWidget());
    label->setBuddy(picker);
    label->hide();
}

// The number as the user reads it: no trailing zeros (2, 0.5, 12.5).
QString shortNumber(double value) { return QLocale().toString(value, 'f', QLocale::FloatingPointShortest); }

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
    layout->addWidget(buildHeaderSection());
    layout->addWidget(buildConnectionSection());
    layout->addWidget(buildPictureSection());
    layout->addLayout(buildDeleteRow());
    layout->addStretch(1);
    // Has to follow the builders, since it connects the widgets they create, and readStored needs
    // m_header and the form as well.
    connectEdits();
    readStored();
}

// The source header with the live preview, alone in a section without a title.
QWidget* SourceEditor::buildHeaderSection()
{
    auto* headerSection = new FormSection(QString(), this);
    auto* headerLayout = new QVBoxLayout(headerSection->card());
    headerLayout->setContentsMargins(12, 8, 12, 8);
    m_header = new SourceHeader(m_env, m_id, headerSection->card());
    headerLayout->addWidget(m_header);
    return headerSection;
}

// The kind, the fields of that kind's connection, and the kind's help under the section.
QWidget* SourceEditor::buildConnectionSection()
{
    auto* connection = new FormSection(QStringLiteral("Connection"), this);
    m_connection = connection->addForm();
    m_kind = new QComboBox(connection->card());
    m_kind->setObjectName(QStringLiteral("kindPicker"));
    m_kind->setAccessibleName(QStringLiteral("Type"));
    // The item data holds the kind as an int. connectEdits turns it back into a SourceKind and
    // refresh finds the item by it, so neither depends on the order of the items.
    for (SourceKind kind : SourceKinds::allCases())
        m_kind->addItem(Symbols::icon(SourceKinds::symbol(kind), palette().color(QPalette::WindowText)),
                        SourceKinds::label(kind), int(kind));
    m_connection->addRow(QStringLiteral("Type"), m_kind);

    m_address = new QLineEdit(connection->card());
    m_address->setObjectName(QStringLiteral("addressField"));
    m_address->setAccessibleName(QStringLiteral("Address"));
    m_address->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                                   Qt::ImhUrlCharactersOnly);
    m_connection->addRow(QStringLiteral("Address"), m_address);
    // Under the field, while the address lacks its scheme.
    m_addressHint = new QLabel(connection->card());
    m_addressHint->setObjectName(QStringLiteral("addressHint"));
    m_addressHint->setTextFormat(Qt::PlainText);
    m_addressHint->setFont(textFont(TextStyle::Footnote));
    setTextColor(m_addressHint, Colors::secondaryText);
    // Placed in the field column of a new row without a label, so it lines up with the address
    // above it and can be shown or hidden as a row of its own.
    m_connection->setWidget(m_connection->rowCount(), QFormLayout::FieldRole, m_addressHint);

    m_tokenField = new QLineEdit(connection->card());
    m_tokenField->setObjectName(QStringLiteral("tokenField"));
    m_tokenField->setAccessibleName(QStringLiteral("Token"));
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    m_connection->addRow(QStringLiteral("Token"), m_tokenField);

    m_haRow = new QWidget(connection->card());
    auto* haLayout = new QHBoxLayout(m_haRow);
    haLayout->setContentsMargins(0, 0, 0, 0);
    haLayout->setSpacing(6);
    // Starts empty and hidden; fillEntities shows it whenever m_haText holds a message, and copies
    // the full text to the tooltip.
    m_haMessage = secondaryLabel(QString(), m_haRow);
    m_haMessage->setObjectName(QStringLiteral("haMessage"));
    m_haMessage->setFont(textFont(TextStyle::Callout));
    m_haMessage->setTextFormat(Qt::PlainText);
    // One line: a long server message is cut at the row's width, and shown whole as a tooltip.
    m_haMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_haMessage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_haMessage->hide();
    m_entities = new QComboBox(m_haRow);
    m_entities->setObjectName(QStringLiteral("entityPicker"));
    m_entities->setAccessibleName(QStringLiteral("Home Assistant camera"));
    m_entities->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_entities->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_entityRefresh = new QToolButton(m_haRow);
    m_entityRefresh->setAutoRaise(true);
    m_entityRefresh->setIcon(
        Symbols::icon(QStringLiteral("arrow.clockwise"), palette().color(QPalette::WindowText)));
    m_entityRefresh->setToolTip(QStringLiteral("Load cameras from Home Assistant"));
    m_entityRefresh->setAccessibleName(QStringLiteral("Load Cameras"));
    haLayout->addWidget(m_haMessage, 1);
    haLayout->addWidget(m_entities);
    haLayout->addWidget(m_entityRefresh);
    // With a factor of 0 this takes the spare width only while the message is hidden, which keeps
    // the picker at the left. A visible message has factor 1 and gets that width instead.
    haLayout->addStretch(0);
    m_connection->addRow(QStringLiteral("Camera"), m_haRow);
    nameByRowTitle(m_entities, QStringLiteral("Camera"));

    m_deviceRow = new QWidget(connection->card());
    auto* deviceLayout = new QHBoxLayout(m_deviceRow);
    deviceLayout->setContentsMargins(0, 0, 0, 0);
    deviceLayout->setSpacing(6);
    m_devices = new QComboBox(m_deviceRow);
    m_devices->setObjectName(QStringLiteral("devicePicker"));
    m_devices->setAccessibleName(QStringLiteral("Camera"));
    m_devices->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_devices->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_deviceRefresh = new QToolButton(m_deviceRow);
    m_deviceRefresh->setAutoRaise(true);
    m_deviceRefresh->setIcon(
        Symbols::icon(QStringLiteral("arrow.clockwise"), palette().color(QPalette::WindowText)));
    m_deviceRefresh->setToolTip(QStringLiteral("Refresh the camera list"));
    m_deviceRefresh->setAccessibleName(QStringLiteral("Refresh Camera List"));
    deviceLayout->addWidget(m_devices);
    deviceLayout->addWidget(m_deviceRefresh);
    deviceLayout->addStretch(1);
    // The second row titled "Camera". One kind's fields decide which of the two is visible, so the
    // shared title does not stand for a shared widget.
    m_connection->addRow(QStringLiteral("Camera"), m_deviceRow);
    nameByRowTitle(m_devices, QStringLiteral("Camera"));

    m_ffmpegRow = new QWidget(connection->card());
    auto* warningLayout = new QHBoxLayout(m_ffmpegRow);
    warningLayout->setContentsMargins(0, 0, 0, 0);
    warningLayout->setSpacing(6);
    auto* warningSymbol = new QLabel(m_ffmpegRow);
    warningSymbol->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), QSize(14, 14),
                                             Colors::orange, devicePixelRatioF()));
    m_ffmpegWarning = new QLabel(platformText(PlatformText::FFmpegNotInstalled), m_ffmpegRow);
    m_ffmpegWarning->setObjectName(QStringLiteral("ffmpegWarning"));
    m_ffmpegWarning->setWordWrap(true);
    setTextColor(m_ffmpegWarning, Colors::orange);
    warningLayout->addWidget(warningSymbol, 0, Qt::AlignTop);
    warningLayout->addWidget(m_ffmpegWarning, 1);
    // Added without a label, so the warning spans both columns. refresh hides or shows the row,
    // and ffmpegWarningShown looks it up by this widget.
    m_connection->addRow(m_ffmpegRow);

    m_help = new QLabel(connection);
    m_help->setObjectName(QStringLiteral("helpText"));
    m_help->setWordWrap(true);
    m_help->setTextFormat(Qt::PlainText);
    m_help->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_help->setFont(textFont(TextStyle::Footnote));
    setTextColor(m_help, Colors::secondaryText);
    // The help goes in as the section's footer and not as a form row, so hiding rows for a kind
    // leaves it alone.
    connection->setFooter(m_help);
    return connection;
}

// Mirroring, the turn, multi-camera membership and, for snapshots, the interval.
QWidget* SourceEditor::buildPictureSection()
{
    auto* picture = new FormSection(QStringLiteral("Picture"), this);
    auto* pictureLayout = new QVBoxLayout(picture->card());
    pictureLayout->setContentsMargins(12, 10, 12, 10);
    pictureLayout->setSpacing(2);
    auto* mirrorNote = secondaryLabel(
        QStringLiteral("Shows you the way a mirror does, for a check before a call."), picture);
    mirrorNote->setFont(textFont(TextStyle::Footnote));
    m_mirror =
        switchWithSubtitle(QStringLiteral("Mirror horizontally"), mirrorNote, pictureLayout, picture->card());
    m_mirror->setObjectName(QStringLiteral("mirrorSwitch"));
    m_mirror->setAccessibleDescription(mirrorNote->text());
    pictureLayout->addSpacing(8);
    auto* flipNote = secondaryLabel(QStringLiteral("Top to bottom, after the rotation."), picture);
    flipNote->setFont(textFont(TextStyle::Footnote));
    m_flip = switchWithSubtitle(QStringLiteral("Flip vertically"), flipNote, pictureLayout, picture->card());
    m_flip->setObjectName(QStringLiteral("flipSwitch"));
    pictureLayout->addSpacing(8);
    auto* rotationRow = new QHBoxLayout;
    rotationRow->setContentsMargins(0, 0, 0, 0);
    auto* rotationLabel = new QLabel(QStringLiteral("Rotation"), picture->card());
    m_rotation = new QComboBox(picture->card());
    m_rotation->setObjectName(QStringLiteral("rotationPicker"));
    m_rotation->setAccessibleName(QStringLiteral("Rotation"));
    rotationLabel->setBuddy(m_rotation);
    // Each item carries its degrees as data. The stored rotation is that number, not the item's
    // index: "90° counter-clockwise" is index 3 and is saved as 270.
    for (const auto& [degrees, text] :
         {std::pair{0, QStringLiteral("None")}, std::pair{90, QStringLiteral("90° clockwise")},
          std::pair{180, QStringLiteral("180°")}, std::pair{270, QStringLiteral("90° counter-clockwise")}})
        m_rotation->addItem(text, degrees);
    rotationRow->addWidget(rotationLabel);
    rotationRow->addStretch(1);
    rotationRow->addWidget(m_rotation);
    pictureLayout->addLayout(rotationRow);
    pictureLayout->addSpacing(8);
    auto* gridNote =
        new SymbolText(QStringLiteral("Adds it to the grid the "), QStringLiteral("square.grid.2x2"),
                       QStringLiteral("multi-camera view"), QStringLiteral(" button opens."),
                       textFont(TextStyle::Footnote), Colors::secondaryText, picture->card());
    m_grid = switchWithSubtitle(QStringLiteral("Show in multi-camera view"), gridNote, pictureLayout,
                                picture->card());
    m_grid->setObjectName(QStringLiteral("gridSwitch"));
    // The visible note is put together from text pieces and a symbol, so the sentence is given
    // here once more as plain text.
    m_grid->setAccessibleDescription(
        QStringLiteral("Adds it to the grid the multi-camera view button opens."));

    // One widget holds the title, value and stepper, so that a single setVisible hides all of
    // them. It lies outside the connection form, which is why rowShown has a case of its own for
    // it.
    m_intervalRow = new QWidget(picture->card());
    auto* intervalLayout = new QHBoxLayout(m_intervalRow);
    intervalLayout->setContentsMargins(0, 8, 0, 0);
    intervalLayout->addWidget(new QLabel(QStringLiteral("Refresh every"), m_intervalRow));
    intervalLayout->addStretch(1);
    m_intervalLabel = new QLabel(m_intervalRow);
    m_intervalLabel->setObjectName(QStringLiteral("intervalLabel"));
    // Digits of one width: the label keeps its size while the value steps.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-width font comes with a size of its own; it is set to the pixel size of the
    // label's normal font to match the text beside it.
    digits.setPixelSize(QFontInfo(m_intervalLabel->font()).pixelSize());
    m_intervalLabel->setFont(digits);
    m_stepper = new Stepper(m_intervalRow);
    m_stepper->setObjectName(QStringLiteral("intervalStepper"));
    m_stepper->up()->setAccessibleName(QStringLiteral("Increase the interval"));
    m_stepper->down()->setAccessibleName(QStringLiteral("Decrease the interval"));
    intervalLayout->addWidget(m_intervalLabel);
    intervalLayout->addWidget(m_stepper);
    pictureLayout->addWidget(m_intervalRow);
    return picture;
}

// "Delete Camera…" at the trailing edge.
QLayout* SourceEditor::buildDeleteRow()
{
    auto* deleteRow = new QHBoxLayout;
    deleteRow->addStretch(1);
    m_deleteButton = new QPushButton(QStringLiteral("Delete Camera…"), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteCameraButton"));
    // Starts from the button's own palette, so that only the text colour differs from other
    // buttons.
    QPalette destructive = m_deleteButton->palette();
    destructive.setColor(QPalette::ButtonText, Colors::red);
    m_deleteButton->setPalette(destructive);
    deleteRow->addWidget(m_deleteButton);
    return deleteRow;
}

// Every edit goes straight into the store.
void SourceEditor::connectEdits()
{
    // The pickers use activated, which fires for a choice by the user and not for setCurrentIndex.
    // That lets refresh select items without writing to the store.
    connect(m_kind, &QComboBox::activated, this, [this](int index) {
        const auto kind = SourceKind(m_kind->itemData(index).toInt());
        write([kind](CameraSource& s) { s.kind = kind; });
    });
    // textEdited is likewise silent on setText. Capturing the text by reference works because
    // write calls the change before it returns.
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
        // The device list is read only here and when the editor is set up. Later refreshes reuse
        // m_deviceList, so a newly plugged camera appears after this button is pressed.
        m_deviceList = m_env.services.devices.all();
        fillDevices();
    });
    // toggled also fires when code calls setChecked, unlike the picker signals, so refresh has to
    // block the three switches while it sets them.
    connect(m_mirror, &QCheckBox::toggled, this,
            [this](bool on) { write([on](CameraSource& s) { s.mirror = on; }); });
    connect(m_flip, &QCheckBox::toggled, this,
            [this](bool on) { write([on](CameraSource& s) { s.flipVertical = on; }); });
    connect(m_rotation, &QComboBox::activated, this, [this](int index) {
        const int degrees = m_rotation->itemData(index).toInt();
        write([degrees](CameraSource& s) { s.rotation = degrees; });
    });
    connect(m_grid, &QCheckBox::toggled, this,
            [this](bool on) { write([on](CameraSource& s) { s.inGrid = on; }); });
    // direction is multiplied by the step, so its sign tells up from down. The clamp also holds
    // for odd values: 0.7 stepped down gives 0.2 and becomes 0.5, and 59.8 stepped up gives 60.3
    // and becomes 60.
    connect(m_stepper, &Stepper::stepped, this, [this](int direction) {
        write([direction](CameraSource& s) {
            // Half a second from where it is, also from a value off the half-second grid.
            const double next =
                std::clamp(s.interval + direction * kIntervalStep, kMinInterval, kMaxInterval);
            // To the nanosecond, so that steps never pile up binary noise (2.3000000000000003).
            s.interval = std::round(next * 1e9) / 1e9;
        });
    });
    connect(m_deleteButton, &QPushButton::clicked, this, &SourceEditor::askDelete);
}

// What the editor reads when it is shown: the stored token and the capture devices; a camera
// that picks a Home Assistant camera loads the server's cameras when it has a token.
void SourceEditor::readStored()
{
    const QString stored = m_env.keychain.get(canonicalText(m_id)).value_or(QString());
    // Set before textChanged is connected; otherwise showing the stored token would at once write
    // it back to the keychain.
    m_tokenField->setText(stored);
    m_header->setToken(stored);
    connect(m_tokenField, &QLineEdit::textChanged, this, [this](const QString& text) {
        const QString token = trimmedToken(text);
        // The keychain gets the trimmed text while the field keeps what was typed. " abc " is
        // stored as "abc", and a field with nothing but blanks passes nullopt instead of an empty
        // token.
        m_env.keychain.set(token.isEmpty() ? std::nullopt : std::optional<QString>(token),
                           canonicalText(m_id));
        m_header->setToken(text);
    });
    // A token that was locked when the editor opened shows once the keyring is unlocked.
    connect(&m_env.keychain, &Keychain::unlocked, this, [this](const QStringList& accounts) {
        // Text already in the field wins over the stored token, so an unlock does not overwrite
        // what the user has begun to type.
        if (!accounts.contains(canonicalText(m_id)) || !m_tokenField->text().isEmpty())
            return;
        const QString token = m_env.keychain.get(canonicalText(m_id)).value_or(QString());
        // Without the blocker, setText would run the textChanged handler and store the token that
        // was just read. The header is therefore told directly.
        const QSignalBlocker unchanged(m_tokenField);
        m_tokenField->setText(token);
        m_header->setToken(token);
    });
    // Read before the first refresh, which fills the device picker from this list.
    m_deviceList = m_env.services.devices.all();
    connect(&m_env.store, &SourceStore::sourcesChanged, this, &SourceEditor::refresh);
    refresh();
    if (const auto source = current();
        source && SourceKinds::facts(source->kind).fields.testFlag(KindField::Entity) && !stored.isEmpty())
        QMetaObject::invokeMethod(this, &SourceEditor::loadHACameras, Qt::QueuedConnection);
}

std::optional<CameraSource> SourceEditor::current() const { return m_env.store.find(m_id); }

// Works on a copy: nothing is stored until update receives the changed source. If the camera is
// gone from the store, the edit is dropped and the change is never called. Widgets are not touched
// here; they follow when the store emits sourcesChanged.
void SourceEditor::write(const std::function<void(CameraSource&)>& change)
{
    auto source = current();
    if (!source)
        return;
    change(*source);
    m_env.store.update(*source);
}

// Finds a form row by the text of its label, so rows without one, the address hint and the FFmpeg
// warning, are never matched. Two rows are titled "Camera", and the search goes on past a hidden
// one: the answer is true if either is visible.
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
    // Stays -1 if the widget has no place in the form, and the result is then false.
    int row = -1;
    QFormLayout::ItemRole role{};
    m_connection->getWidgetPosition(m_ffmpegRow, &row, &role);
    return row >= 0 && m_connection->isRowVisible(row);
}

// Copies the stored source into every widget and shows the rows its kind uses. It runs at setup
// and on each sourcesChanged, also while the user is typing, so it has to leave the cursor alone
// and must not cause new writes. When the source no longer exists, the widgets keep their last
// values.
void SourceEditor::refresh()
{
    const auto source = current();
    if (!source)
        return;
    const KindFacts& facts = SourceKinds::facts(source->kind);
    m_kind->setCurrentIndex(m_kind->findData(int(source->kind)));
    // setText moves the cursor to the end. Skipping it for equal text lets the user go on typing
    // in the middle of an address.
    if (m_address->text() != source->url)
        m_address->setText(source->url);
    m_address->setPlaceholderText(facts.addressPrompt);
    m_tokenField->setPlaceholderText(facts.tokenPrompt);
    const bool address = facts.fields.testFlag(KindField::Address);
    m_connection->setRowVisible(m_address, address);
    m_connection->setRowVisible(m_tokenField, facts.fields.testFlag(KindField::Token));
    const std::optional<QString> hint = source->addressHint();
    m_addressHint->setText(hint.value_or(QString()));
    m_address->setAccessibleDescription(hint.value_or(QString()));
    // Needs both: a kind without an address field can still have text left in its address, and a
    // hint must not stand there without the field.
    m_connection->setRowVisible(m_addressHint, address && hint);
    m_connection->setRowVisible(m_haRow, facts.fields.testFlag(KindField::Entity));
    m_connection->setRowVisible(m_deviceRow, facts.fields.testFlag(KindField::Device));
    // FFmpeg is looked up on each refresh for kinds that need it, so the warning goes away with
    // the next refresh after it is found.
    m_connection->setRowVisible(m_ffmpegRow, facts.needsFFmpeg &&
                                                 !FFmpeg::path(m_env.services.ffmpegCandidates).has_value());
    m_help->setText(facts.help);

    {
        // Blocked for the length of this scope, since toggled would otherwise write each value
        // back while the source is still being shown.
        const QSignalBlocker mirrorBlock(m_mirror);
        const QSignalBlocker gridBlock(m_grid);
        const QSignalBlocker flipBlock(m_flip);
        m_mirror->setChecked(source->mirror);
        m_flip->setChecked(source->flipVertical);
        // findData returns -1 for a rotation that is not among the items, for example 45; the
        // picker then shows "None" and the stored value stays as it is.
        m_rotation->setCurrentIndex(std::max(0, m_rotation->findData(source->rotation)));
        // An inGrid that was never set shows as off. It is stored only once the user toggles the
        // switch.
        m_grid->setChecked(source->inGrid.value_or(false));
    }
    m_intervalRow->setVisible(facts.fields.testFlag(KindField::Interval));
    m_intervalLabel->setText(shortNumber(source->interval) + QStringLiteral(" s"));
    m_intervalLabel->setAccessibleName(QStringLiteral("Refresh every ") + m_intervalLabel->text());
    // These are two comparisons, not a template argument list: below the maximum, and above the
    // minimum. At 60 they give false and true, at 0.5 true and false, and at 2 both are true.
    m_stepper->setLimits(source->interval<kMaxInterval, source->interval> kMinInterval);

    // Only the picker in use is filled. The other keeps old items behind its hidden row and is
    // filled when a refresh finds a kind that shows it.
    if (facts.fields.testFlag(KindField::Device))
        fillDevices();
    if (facts.fields.testFlag(KindField::Entity))
        fillEntities();
    m_header->refresh();
}

// Rebuilds the picker from m_deviceList and selects the stored device. "Default" carries an empty
// id, so a source without a chosen device matches it.
void SourceEditor::fillDevices()
{
    const auto source = current();
    if (!source)
        return;
    const QSignalBlocker block(m_devices);
    m_devices->clear();
    m_devices->addItem(QStringLiteral("Default"), QString());
    if (!m_deviceList.isEmpty())
        m_devices->insertSeparator(m_devices->count());
    bool known = source->deviceID.isEmpty();
    for (const CaptureDevice& device : m_deviceList) {
        m_devices->addItem(device.name, device.id);
        known = known || device.id == source->deviceID;
    }
    // A stored device that is not in the list keeps an entry with its id, so the picker shows the
    // real choice and not "Default". With two devices listed and a third one stored, the items are
    // "Default", separator, two devices, "Not connected", and index 4 is selected.
    if (!known)
        m_devices->addItem(QStringLiteral("Not connected"), source->deviceID);
    for (int i = 0; i < m_devices->count(); ++i) {
        // The separator has no data, and toString would turn that into an empty string, the same
        // as the id of "Default". The type check keeps it from being matched.
        if (m_devices->itemData(i).typeId() == QMetaType::QString &&
            m_devices->itemData(i).toString() == source->deviceID) {
            m_devices->setCurrentIndex(i);
            break;
        }
    }
}

// Rebuilds the picker from the last loaded cameras and shows the current message. Both refresh and
// loadHACameras call it, so list and message come from members and not from arguments.
void SourceEditor::fillEntities()
{
    const auto source = current();
    if (!source)
        return;
    const QString entity = source->entity.value_or(QString());
    const QSignalBlocker block(m_entities);
    m_entities->clear();
    m_entities->addItem(QStringLiteral("Choose…"), QString());
    bool listed = false;
    for (const HomeAssistant::Camera& camera : m_haCameras) {
        m_entities->addItem(camera.name, camera.id);
        listed = listed || camera.id == entity;
    }
    // Before the cameras are loaded, or when the server no longer lists the stored one, its id
    // stands in as the item's name, so the choice stays visible and selected.
    if (source->entity && !entity.isEmpty() && !listed)
        m_entities->addItem(entity, entity);
    // Without a stored entity this ends at index 0, "Choose…".
    m_entities->setCurrentIndex(qMax(0, m_entities->findData(entity)));
    m_haMessage->setVisible(m_haText.has_value());
    m_haMessage->setText(m_haText.value_or(QString()));
    m_haMessage->setToolTip(m_haText.value_or(QString()));
}

// Loads the server's cameras in steps that each report through the message beside the picker: a
// missing address or token ends it early, otherwise "Loading…" stays until the reply. The address
// comes from the stored source, the token from the field.
void SourceEditor::loadHACameras()
{
    const auto source = current();
    if (!source)
        return;
    // Captures only this, so the reply handler can hold a copy of it after the function has
    // returned.
    const auto setMessage = [this](std::optional<QString> text) {
        m_haText = std::move(text);
        fillEntities();
    };
    const auto base = HomeAssistant::baseURL(source->url);
    if (!base)
        return setMessage(QStringLiteral("Enter the address first"));
    const QString token = m_tokenField->text();
    if (token.isEmpty())
        return setMessage(QStringLiteral("Paste the token first"));
    setMessage(QStringLiteral("Loading…"));
    // The request carries the token as the keychain keeps it: a pasted token's stray blanks would
    // only earn a refusal here while the camera itself works.
    HomeAssistant::cameras(m_env.services.homeAssistant(), *base, trimmedToken(token), this,
                           [this, setMessage](HomeAssistant::Result<QList<HomeAssistant::Camera>> r) {
                               // On failure the function leaves m_haCameras alone: cameras from an
                               // earlier load stay in the picker next to the error.
                               if (auto* failure = std::get_if<HomeAssistant::Failure>(&r))
                                   return setMessage(failure->errorDescription);
                               // Assigned before setMessage, which refills the picker from this
                               // member. A list with cameras clears the message, and that hides
                               // its label.
                               m_haCameras = std::get<QList<HomeAssistant::Camera>>(std::move(r));
                               setMessage(m_haCameras.isEmpty()
                                              ? std::optional<QString>(QStringLiteral("No cameras found"))
                                              : std::nullopt);
                           });
}

void SourceEditor::askDelete()
{
    const auto source = current();
    // While a confirmation exists, a second click opens no other.
    if (!source || m_confirm)
        return;
    m_confirm = new QMessageBox(this);
    m_confirm->setObjectName(QStringLiteral("deleteDialog"));
    m_confirm->setIcon(QMessageBox::Warning);
    const QString title = QStringLiteral("Delete \"%1\"?").arg(source->name);
    m_confirm->setWindowTitle(title);
    // Set so that a camera name containing markup appears as typed.
    m_confirm->setTextFormat(Qt::PlainText);
    m_confirm->setText(title);
    m_confirm->setInformativeText(QStringLiteral("Its settings and saved token are removed."));
    QPushButton* remove = m_confirm->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDelete"));
    m_confirm->addButton(QMessageBox::Cancel);
    // Return then cancels; deleting takes a deliberate choice of the other button.
    m_confirm->setDefaultButton(QMessageBox::Cancel);
    m_confirm->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_confirm, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove && m_onDelete)
            QMetaObject::invokeMethod(
                this, [onDelete = m_onDelete] { onDelete(); }, Qt::QueuedConnection);
    });
    // open returns at once, so the answer arrives through buttonClicked. The dialog deletes itself
    // when closed.
    m_confirm->open();
}
