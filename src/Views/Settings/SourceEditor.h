#pragma once

#include "HomeAssistant/HomeAssistant.h"
#include "Sources/CameraDevices.h"
#include "Sources/CameraSource.h"

#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class SourceHeader;
class Stepper;
struct SettingsEnvironment;

// The form that edits one camera; every edit reaches the store at once.
class SourceEditor : public QWidget {
    Q_OBJECT
public:
    // The environment is kept by reference, so it must outlive the editor; the test fixture
    // destroys its editor before the environment.
    SourceEditor(SettingsEnvironment& env, const QUuid& id, std::function<void()> onDelete,
                 QWidget* parent = nullptr);

    QUuid id() const { return m_id; }
    // Reads the camera again from the store (after any change of the list).
    void refresh();
    void loadHACameras();

    SourceHeader* header() const { return m_header; }
    QComboBox* kindPicker() const { return m_kind; }
    QLineEdit* addressField() const { return m_address; }
    QLabel* addressHint() const { return m_addressHint; }
    QLineEdit* tokenField() const { return m_tokenField; }
    QComboBox* devicePicker() const { return m_devices; }
    QToolButton* deviceRefreshButton() const { return m_deviceRefresh; }
    QComboBox* entityPicker() const { return m_entities; }
    QToolButton* entityRefreshButton() const { return m_entityRefresh; }
    QLabel* haMessageLabel() const { return m_haMessage; }
    QLabel* ffmpegWarning() const { return m_ffmpegWarning; }
    QLabel* helpLabel() const { return m_help; }
    QCheckBox* mirrorSwitch() const { return m_mirror; }
    QCheckBox* flipSwitch() const { return m_flip; }
    QComboBox* rotationPicker() const { return m_rotation; }
    QCheckBox* gridSwitch() const { return m_grid; }
    QLabel* intervalLabel() const { return m_intervalLabel; }
    Stepper* intervalStepper() const { return m_stepper; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QMessageBox* deleteDialog() const { return m_confirm; }
    // Whether a row of the form is shown now ("Address", "Token", "Camera", "Refresh every").
    bool rowShown(const QString& title) const;
    bool ffmpegWarningShown() const;

private:
    QWidget* buildHeaderSection();
    QWidget* buildConnectionSection();
    QWidget* buildPictureSection();
    QLayout* buildDeleteRow();
    void connectEdits();
    void readStored();
    // The result is a copy and can be empty: test it first, and don't expect a change made to it
    // to reach the store.
    std::optional<CameraSource> current() const;
    // The callback changes the record in place through the reference, so a caller names just the
    // fields it edits.
    void write(const std::function<void(CameraSource&)>& change);
    void fillDevices();
    void fillEntities();
    void askDelete();

    SettingsEnvironment& m_env;
    QUuid m_id;
    std::function<void()> m_onDelete;
    QList<CaptureDevice> m_deviceList;
    QList<HomeAssistant::Camera> m_haCameras;
    // Optional, so that having no text can be told apart from an empty text.
    std::optional<QString> m_haText;

    SourceHeader* m_header;
    QFormLayout* m_connection;
    QFormLayout* m_picture;
    QComboBox* m_kind;
    QLineEdit* m_address;
    QLabel* m_addressHint;
    QLineEdit* m_tokenField;
    QWidget* m_haRow;
    QLabel* m_haMessage;
    QComboBox* m_entities;
    QToolButton* m_entityRefresh;
    QWidget* m_deviceRow;
    QComboBox* m_devices;
    QToolButton* m_deviceRefresh;
    QWidget* m_ffmpegRow;
    QLabel* m_ffmpegWarning;
    QLabel* m_help;
    QCheckBox* m_mirror;
    QCheckBox* m_flip;
    QComboBox* m_rotation;
    QCheckBox* m_grid;
    QWidget* m_intervalRow;
    QLabel* m_intervalLabel;
    Stepper* m_stepper;
    QPushButton* m_deleteButton;
    // A plain pointer would dangle once the dialog is destroyed; QPointer turns null instead.
    QPointer<QMessageBox> m_confirm;
};
