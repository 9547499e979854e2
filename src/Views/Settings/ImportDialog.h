#pragma once

#include "Import/FoundCamera.h"

#include <QDialog>
#include <QList>
#include <QUuid>

#include <optional>

class ActivitySpinner;
class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QWidget;
class ServerImport;
struct ImportFailure;
struct SettingsEnvironment;

// "Import from Server…": the address of a Home Assistant, go2rtc, Frigate or Moonraker server (and
// Home Assistant's token, once it asks for one), "Find Cameras", then the cameras found, each with
// a check box, its name, the kind it becomes and its address without passwords; those already in
// the list are marked and unchecked. "Import" adds the checked ones at the end of the camera list.
// Window-modal over the settings window. Main thread.
class ImportDialog : public QDialog {
    Q_OBJECT
public:
    ImportDialog(SettingsEnvironment& env, QWidget* parent = nullptr);
    ~ImportDialog() override;

    QLineEdit* addressField() const { return m_address; }
    QLineEdit* tokenField() const { return m_token; }
    QPushButton* findButton() const { return m_find; }
    QTreeWidget* cameraList() const { return m_list; }
    QPushButton* importButton() const { return m_import; }
    // What the search came to, or why it found nothing.
    QLabel* messageLabel() const { return m_message; }
    // The cameras the server has that are left out, and why.
    QLabel* skippedLabel() const { return m_skipped; }

signals:
    // The cameras added, in the list's order (never empty).
    void imported(const QList<QUuid>& ids);

private:
    void find();
    void showFailure(const ImportFailure& failure);
    void showFound(ServerCameras found);
    void importChecked();
    void updateImportButton();
    void setSearching(bool searching);

    SettingsEnvironment& m_env;
    QFormLayout* m_form;
    QLineEdit* m_address;
    QWidget* m_tokenRow;
    QLineEdit* m_token;
    QPushButton* m_find;
    ActivitySpinner* m_spinner;
    QLabel* m_message;
    QTreeWidget* m_list;
    QLabel* m_skipped;
    QDialogButtonBox* m_buttons;
    QPushButton* m_import;
    ServerImport* m_search = nullptr;
    std::optional<ServerCameras> m_found;
    QString m_foundToken; // the token the cameras were found with
};
