/*
 * Asks a server for its cameras, lists them with check boxes and adds the ticked ones to the
 * store. find() starts a search whose callback leads to showFailure() or showFound(); the latter
 * fills the list and keeps the result in m_found, which importChecked() reads back through the
 * index on each row. m_search is set while a search runs and bars a second one. The token a search
 * used is kept in m_foundToken, so later edits to the field don't change what is stored with the
 * cameras.
 */
#include "Views/Settings/ImportDialog.h"

#include "Import/ImportPlan.h"
#include "Import/ServerImport.h"
#include "Platform/KeychainBackend.h"
#include "Platform/UI/Symbols.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"
#include "Stream/StreamServices.h"
#include "Views/Common/ActivitySpinner.h"
#include "Views/Common/Appearance.h"
#include "Views/Settings/SettingsEnvironment.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// How many left-out cameras are named; the rest are counted.
constexpr qsizetype kSkippedShown = 5;

// The values are column numbers in the list and follow the order of its header labels.
enum Column { NameColumn, KindColumn, AddressColumn };
// The camera found, by its index in the search's list.
constexpr int kIndexRole = Qt::UserRole;

QLabel* wrappingLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // By default a QLabel guesses whether its text is rich. Plain text shows the names of skipped
    // cameras and the failure messages as they are, whatever characters they hold.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

ImportDialog::ImportDialog(SettingsEnvironment& env, QWidget* parent)
    : QDialog(parent)
    , m_env(env)
{
    setWindowTitle(QStringLiteral("Import from Server"));
    setAccessibleName(QStringLiteral("Import from Server"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(560, 420);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    auto* intro = wrappingLabel(this);
    intro->setText(QStringLiteral("Adds the cameras of Home Assistant, go2rtc, Frigate (port 5000) or a 3D "
                                  "printer (Moonraker, at the printer's web address)."));
    setTextColor(intro, Colors::secondaryText);
    layout->addWidget(intro);

    m_form = new QFormLayout;
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("importAddress"));
    m_address->setAccessibleName(QStringLiteral("Server address"));
    m_address->setPlaceholderText(QStringLiteral("http://homeassistant.local:8123"));
    m_address->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText |
                                   Qt::ImhUrlCharactersOnly);
    m_form->addRow(QStringLiteral("Server"), m_address);
    m_tokenRow = new QWidget(this);
    auto* tokenLayout = new QHBoxLayout(m_tokenRow);
    tokenLayout->setContentsMargins(0, 0, 0, 0);
    m_token = new QLineEdit(m_tokenRow);
    m_token->setObjectName(QStringLiteral("importToken"));
    m_token->setAccessibleName(QStringLiteral("Home Assistant token"));
    m_token->setPlaceholderText(QStringLiteral("Long-lived access token"));
    m_token->setEchoMode(QLineEdit::Password);
    m_token->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    tokenLayout->addWidget(m_token);
    m_form->addRow(QStringLiteral("Token"), m_tokenRow);
    // Hidden until a search fails for want of a valid token; showFailure() then shows the row, and
    // it stays for the rest of the dialog's life.
    m_form->setRowVisible(m_tokenRow, false);
    layout->addLayout(m_form);

    auto* findRow = new QHBoxLayout;
    m_message = wrappingLabel(this);
    m_message->setObjectName(QStringLiteral("importMessage"));
    m_message->setAccessibleName(QStringLiteral("Import status"));
    m_spinner = new ActivitySpinner(this);
    m_spinner->setAccessibleName(QStringLiteral("Looking for cameras"));
    m_spinner->hide();
    m_find = new QPushButton(QStringLiteral("Find Cameras"), this);
    m_find->setObjectName(QStringLiteral("findCameras"));
    m_find->setAccessibleName(QStringLiteral("Find Cameras"));
    m_find->setAutoDefault(true);
    m_find->setDefault(true);
    findRow->addWidget(m_message, 1);
    findRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    findRow->addWidget(m_find, 0, Qt::AlignTop);
    layout->addLayout(findRow);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("importList"));
    m_list->setAccessibleName(QStringLiteral("Cameras found"));
    m_list->setHeaderLabels({QStringLiteral("Camera"), QStringLiteral("Type"), QStringLiteral("Address")});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->header()->setStretchLastSection(true);
    m_list->hide();
    layout->addWidget(m_list, 1);
    m_skipped = wrappingLabel(this);
    m_skipped->setObjectName(QStringLiteral("importSkipped"));
    m_skipped->setAccessibleName(QStringLiteral("Cameras left out"));
    m_skipped->setFont(textFont(TextStyle::Footnote));
    setTextColor(m_skipped, Colors::secondaryText);
    m_skipped->hide();
    layout->addWidget(m_skipped);
    layout->addStretch(0);

    m_buttons = new QDialogButtonBox(this);
    QPushButton* cancel = m_buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    m_import = m_buttons->addButton(QStringLiteral("Import"), QDialogButtonBox::AcceptRole);
    m_import->setObjectName(QStringLiteral("importButton"));
    m_import->setAccessibleName(QStringLiteral("Import"));
    // An auto-default button becomes the default one when it gets the focus. With this off, Import
    // takes that role just when showFound() gives it.
    m_import->setAutoDefault(false);
    m_import->setEnabled(false);
    layout->addWidget(m_buttons);

    connect(m_find, &QPushButton::clicked, this, &ImportDialog::find);
    // Return finds the cameras while the address or token is being typed, and imports them once
    // they are listed.
    for (QLineEdit* field : {m_address, m_token})
        connect(field, &QLineEdit::textEdited, this, [this] { m_find->setDefault(true); });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Import is wired by its own click, and the box's accepted() isn't connected. The dialog
    // therefore doesn't close by itself: importChecked() calls accept() once the cameras are
    // added.
    connect(m_import, &QPushButton::clicked, this, &ImportDialog::importChecked);
    connect(m_list, &QTreeWidget::itemChanged, this, &ImportDialog::updateImportButton);
    // Closed while it looks: the search ends with it.
    connect(this, &QDialog::finished, this, [this] {
        // finished() follows accept() and reject() alike, often with no search running; deleting
        // null does nothing. Clearing the pointer lets find() start again if the dialog is
        // reopened.
        delete m_search;
        m_search = nullptr;
        setSearching(false);
    });
}

ImportDialog::~ImportDialog() = default;

void ImportDialog::setSearching(bool searching)
{
    m_find->setEnabled(!searching);
    m_spinner->setVisible(searching);
    // Only the start of a search writes a message here. The outcome is written by showFailure() or
    // showFound(), which run after this is called with false.
    if (searching)
        m_message->setText(QStringLiteral("Looking for cameras\u2026"));
}

void ImportDialog::find()
{
    if (m_search)
        return;
    // The old result and the rows that index into it are dropped together. updateImportButton()
    // then finds nothing ticked and disables Import while the search runs.
    m_found.reset();
    m_list->clear();
    m_list->hide();
    m_skipped->hide();
    updateImportButton();
    setTextColor(m_message, palette().color(QPalette::WindowText));
    setSearching(true);
    // Read once, so that the search and the result it brings are tied to the same token even if
    // the field is edited meanwhile.
    const QString token = m_token->text().trimmed();
    // m_search is assigned before start() is called, because the callback uses it, however soon it
    // comes.
    m_search = new ServerImport(m_env.services.network, m_env.services.durations, this);
    m_search->start({m_address->text(), std::nullopt, token}, [this, token](ServerImport::Result result) {
        // This runs inside a call made by the search, so the object is left to the event loop
        // rather than deleted under the running call. The pointer is cleared at once, which allows
        // the next search.
        m_search->deleteLater();
        m_search = nullptr;
        setSearching(false);
        if (const auto* failure = std::get_if<ImportFailure>(&result))
            return showFailure(*failure);
        // Kept only for a search that succeeded, and set first because showFound() reads it.
        m_foundToken = token;
        showFound(std::move(std::get<ServerCameras>(result)));
    });
}

void ImportDialog::showFailure(const ImportFailure& failure)
{
    m_message->setText(failure.message);
    setTextColor(m_message, Colors::red);
    // When the token is missing or refused, its row is shown and its text selected, so that typing
    // replaces the old one. Any other failure sends the focus to the address.
    if (failure.kind == ImportFailure::Kind::NeedsToken ||
        failure.kind == ImportFailure::Kind::TokenRefused) {
        m_form->setRowVisible(m_tokenRow, true);
        m_token->setFocus();
        m_token->selectAll();
    } else {
        m_address->setFocus();
    }
}

void ImportDialog::showFound(ServerCameras found)
{
    const QString server = ServerKinds::label(found.server);
    const qsizetype count = found.cameras.size();
    m_message->setText(count == 0   ? server + QStringLiteral(" lists no camera Vistrel can show.")
                       : count == 1 ? server + QStringLiteral(" lists 1 camera.")
                                    : server + QStringLiteral(" lists %1 cameras.").arg(count));
    // Holds one flag for each camera found, in the same order, as the loop below indexes both
    // lists with i.
    const QList<bool> present = ImportPlan::presence(found.cameras, m_env.store.sources());
    const QColor tint = palette().color(QPalette::WindowText);
    // Filling the rows would emit itemChanged again and again, and each one would scan the list
    // for ticks. The block lasts to the end of this method, so updateImportButton() is called by
    // hand below.
    const QSignalBlocker quiet(m_list);
    for (qsizetype i = 0; i < count; ++i) {
        const FoundCamera& camera = found.cameras[i];
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(NameColumn,
                      present[i] ? camera.name + QStringLiteral(" (already in Vistrel)") : camera.name);
        // The row remembers its place in the result, so importChecked() can fetch the whole camera
        // instead of reading it back from the texts shown.
        item->setData(NameColumn, kIndexRole, int(i));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Cameras that are already there start unticked, but the box stays usable and they can
        // still be chosen.
        item->setCheckState(NameColumn, present[i] ? Qt::Unchecked : Qt::Checked);
        item->setIcon(KindColumn, Symbols::icon(SourceKinds::symbol(camera.kind), tint));
        item->setText(KindColumn, SourceKinds::label(camera.kind));
        item->setText(AddressColumn, ImportPlan::shownAddress(camera));
        item->setToolTip(AddressColumn, item->text(AddressColumn));
        if (present[i]) {
            item->setToolTip(NameColumn, QStringLiteral("Already in Vistrel"));
            for (int column : {NameColumn, KindColumn, AddressColumn})
                item->setForeground(column, Colors::secondaryText);
        }
    }
    m_list->resizeColumnToContents(NameColumn);
    m_list->resizeColumnToContents(KindColumn);
    m_list->setVisible(count > 0);

    QStringList notes;
    for (qsizetype i = 0; i < found.skipped.size() && i < kSkippedShown; ++i)
        notes.append(found.skipped[i]);
    // With 8 skipped cameras, 5 are named and 3 counted; if 2 more are unlisted, the note says 5
    // more. The lower bound of zero matters when fewer than five are skipped, where the difference
    // would be negative.
    const qsizetype unnamed = std::max<qsizetype>(0, found.skipped.size() - kSkippedShown) + found.unlisted;
    if (!notes.isEmpty())
        notes.prepend(QStringLiteral("Left out:"));
    if (unnamed > 0)
        notes.append(QStringLiteral("%1 more left out: at most %2 cameras are imported at once.")
                         .arg(unnamed)
                         .arg(ServerCameras::kMaxCameras));
    // Storing into a locked keyring would wait on its password: the cameras come without the token.
    const bool tokens = !m_foundToken.isEmpty() && found.server == ServerKind::HomeAssistant && count > 0;
    // The backend is asked last, so a search without a token or without cameras doesn't touch it.
    if (tokens && m_env.keychain.backend().storeStatus() != KeychainBackend::kSuccess)
        notes.append(QStringLiteral("The keychain is locked, so these cameras are added without their token: "
                                    "unlock it, then enter the token in each camera's settings."));
    m_skipped->setText(notes.join(u'\n'));
    m_skipped->setVisible(!notes.isEmpty());
    // Moved only after the last read of found above, and before updateImportButton(), which keeps
    // Import disabled while there is no result.
    m_found = std::move(found);
    updateImportButton();
    if (count > 0) {
        m_list->setFocus();
        // If each camera found is already there, nothing is ticked and Import is disabled; it
        // isn't made the default button then.
        m_import->setDefault(m_import->isEnabled());
    }
}

void ImportDialog::updateImportButton()
{
    bool any = false;
    for (int row = 0; row < m_list->topLevelItemCount() && !any; ++row)
        any = m_list->topLevelItem(row)->checkState(NameColumn) == Qt::Checked;
    // Needs both a ticked row and a result to take the camera from.
    m_import->setEnabled(any && m_found.has_value());
}

void ImportDialog::importChecked()
{
    if (!m_found)
        return;
    QList<FoundCamera> chosen;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = m_list->topLevelItem(row);
        if (item->checkState(NameColumn) == Qt::Checked)
            chosen.append(m_found->cameras.value(item->data(NameColumn, kIndexRole).toInt()));
    }
    if (chosen.isEmpty())
        return;
    // The records are made against the sources in the store at this moment, which may differ from
    // those the list was marked by.
    const QList<CameraSource> records = ImportPlan::records(chosen, m_env.store.sources());
    // The token goes along only for a Home Assistant result. For another kind of server an empty
    // string is passed, even if a token was typed.
    ImportPlan::add(m_env.store, m_env.keychain, records,
                    m_found->server == ServerKind::HomeAssistant ? m_foundToken : QString());
    QList<QUuid> ids;
    for (const CameraSource& record : records)
        ids.append(record.id);
    // The ids go out after the cameras are added and before the dialog closes.
    emit imported(ids);
    accept();
}
