#pragma once

#include "HomeAssistant/HomeAssistant.h"
#include "Platform/LoginItem.h"
#include "Sources/CameraDevices.h"
#include "Sources/CameraSource.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class GeneralPage;
class Keychain;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;

class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class Settings;
class Sidebar;
class SourceEditor;
class SourceStore;
class StreamController;
class VideoContent;

// What the settings views work on. The application passes the user's own; tests pass
// temporary ones.
struct SettingsEnvironment {
    SourceStore& store;
    const Keychain& keychain;
    Settings& settings;
    LoginItem loginItem;
    std::function<std::optional<QString>()> ffmpegPath;
};

// A camera kind's coloured badge: the kind's symbol in white on a rounded gradient square.
class KindIcon : public QWidget {
    Q_OBJECT
public:
    KindIcon(SourceKind kind, int size, QWidget* parent = nullptr);
    void setKind(SourceKind kind);
    SourceKind kind() const { return m_kind; }

    static QColor color(SourceKind kind);
    // Draws a badge of any colour and symbol into `rect` (also used for the "General" row).
    static void paintBadge(QPainter& painter, const QRectF& rect, const QColor& color, const QString& symbol,
                           double glyphFraction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SourceKind m_kind;
    int m_size;
};

// What the settings window's detail shows: one camera's editor or the General page.
struct SettingsPage {
    enum class Kind { Camera, General };
    Kind kind = Kind::General;
    QUuid id;

    static SettingsPage camera(const QUuid& id) { return {Kind::Camera, id}; }
    static SettingsPage general() { return {Kind::General, {}}; }
    bool operator==(const SettingsPage&) const = default;
};

// The sidebar's list: a "Cameras" section whose rows can be dragged into a new order, and the
// "General" row. Rows are drawn by a delegate from the data roles below.
class SidebarList : public QListWidget {
    Q_OBJECT
public:
    enum Role { RowTypeRole = Qt::UserRole + 1, IdRole, SubtitleRole, KindRole, InGridRole };
    enum RowType { HeaderRow, CameraRow, SpacerRow, GeneralRow };

    explicit SidebarList(QWidget* parent = nullptr);

    // The row of the camera at list position `index`; the row of "General".
    int cameraRow(int index) const { return index + 1; }
    int generalRow() const;
    // The square of the grid badge in a camera row (for its tooltip).
    QRect gridBadgeRect(const QRect& rowRect) const;
    // Where a camera dropped at `position` goes: before the camera at this offset (the count of
    // cameras for the end).
    std::optional<int> destinationFor(const QPoint& position) const;

signals:
    // A drop moves the camera at `from` so that it lands before the camera that was at
    // `destination` (the list's count for the end).
    void moveRequested(int from, int destination);
    void deleteRequested();

protected:
    void dropEvent(QDropEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};

// The settings window's left column: the camera list, "General", and the add and delete buttons.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    Sidebar(SourceStore& store, QWidget* parent = nullptr);

    SidebarList* list() const { return m_list; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* deleteButton() const { return m_delete; }

    // Shows the page as highlighted (none clears the highlight).
    void setPage(const std::optional<SettingsPage>& page);
    std::optional<QUuid> selectedCamera() const;
    // Moves the camera at `from` to before the camera at offset `destination`, and saves.
    void moveCamera(int from, int destination);
    // The menu of a camera row.
    QMenu* contextMenuFor(const QUuid& id, QWidget* parent);

signals:
    void pageChosen(const std::optional<SettingsPage>& page);
    void deleteCamera(const QUuid& id);
    void addCamera(SourceKind kind);

private:
    void rebuild();
    void selectionChanged();

    SourceStore& m_store;
    SidebarList* m_list;
    QToolButton* m_add;
    QToolButton* m_delete;
    std::optional<SettingsPage> m_page;
    bool m_rebuilding = false;
};

// The camera preview at the top of the editor: the picture, the name field, the kind and the
// status, with its own stream controller restarted a moment after a connection setting changes.
class SourceHeader : public QWidget {
    Q_OBJECT
public:
    // The settings whose change restarts the preview.
    struct Key {
        SourceKind kind;
        QString url;
        QString deviceID;
        std::optional<QString> entity;
        double interval;
        QString token;
        bool operator==(const Key&) const = default;
    };

    SourceHeader(SettingsEnvironment& env, const QUuid& id, QWidget* parent = nullptr);
    ~SourceHeader() override;

    void setToken(const QString& token);
    // Reads the camera again from the store (after any change of the list).
    void refresh();

    StreamController& stream() const { return *m_stream; }
    QLineEdit* nameField() const { return m_name; }
    QLabel* statusText() const { return m_statusText; }
    QWidget* preview() const { return m_preview; }
    KindIcon* kindIcon() const { return m_kindIcon; }
    QLabel* kindLabel() const { return m_kindLabel; }
    // A restart waits for the pause after the last connection change.
    bool restartPending() const;
    // The text and colour the status line shows now.
    QString statusLine() const;
    QColor statusColor() const;

signals:
    // The preview was started with this record (after the pause).
    void restarted(const CameraSource& source);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::optional<CameraSource> current() const;
    void keyMaybeChanged();
    void scheduleRestart();
    void refreshStatus();

    SettingsEnvironment& m_env;
    QUuid m_id;
    QString m_token;
    std::optional<Key> m_key;
    StreamController* m_stream;
    QTimer* m_restart;
    QWidget* m_preview;
    VideoContent* m_picture;
    QWidget* m_spinner;
    QLabel* m_failedSymbol;
    QLineEdit* m_name;
    KindIcon* m_kindIcon;
    QLabel* m_kindLabel;
    QWidget* m_statusDot;
    QLabel* m_statusText;
};

// Two small arrow buttons that step a value up and down.
class Stepper : public QWidget {
    Q_OBJECT
public:
    explicit Stepper(QWidget* parent = nullptr);
    QToolButton* up() const { return m_up; }
    QToolButton* down() const { return m_down; }
    void setLimits(bool canGoUp, bool canGoDown);

signals:
    void stepped(int direction);

private:
    QToolButton* m_up;
    QToolButton* m_down;
};

// The form that edits one camera; every edit reaches the store at once.
class SourceEditor : public QWidget {
    Q_OBJECT
public:
    SourceEditor(SettingsEnvironment& env, const QUuid& id, std::function<void()> onDelete,
                 QWidget* parent = nullptr);

    QUuid id() const { return m_id; }
    // Reads the camera again from the store (after any change of the list).
    void refresh();
    void loadHACameras();

    SourceHeader* header() const { return m_header; }
    QComboBox* kindPicker() const { return m_kind; }
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* tokenField() const { return m_tokenField; }
    QComboBox* devicePicker() const { return m_devices; }
    QToolButton* deviceRefreshButton() const { return m_deviceRefresh; }
    QComboBox* entityPicker() const { return m_entities; }
    QToolButton* entityRefreshButton() const { return m_entityRefresh; }
    QLabel* haMessageLabel() const { return m_haMessage; }
    QLabel* ffmpegWarning() const { return m_ffmpegWarning; }
    QLabel* helpLabel() const { return m_help; }
    QCheckBox* mirrorSwitch() const { return m_mirror; }
    QCheckBox* gridSwitch() const { return m_grid; }
    QLabel* intervalLabel() const { return m_intervalLabel; }
    Stepper* intervalStepper() const { return m_stepper; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QMessageBox* deleteDialog() const { return m_confirm; }
    // Whether a row of the form is shown now ("Address", "Token", "Camera", "Refresh every").
    bool rowShown(const QString& title) const;
    bool ffmpegWarningShown() const;

private:
    std::optional<CameraSource> current() const;
    void write(const std::function<void(CameraSource&)>& change);
    void fillDevices();
    void fillEntities();
    void askDelete();

    SettingsEnvironment& m_env;
    QUuid m_id;
    std::function<void()> m_onDelete;
    QList<CaptureDevice> m_deviceList;
    QList<HomeAssistant::Camera> m_haCameras;
    std::optional<QString> m_haText;

    SourceHeader* m_header;
    QFormLayout* m_connection;
    QFormLayout* m_picture;
    QComboBox* m_kind;
    QLineEdit* m_address;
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
    QCheckBox* m_grid;
    QWidget* m_intervalRow;
    QLabel* m_intervalLabel;
    Stepper* m_stepper;
    QPushButton* m_deleteButton;
    QPointer<QMessageBox> m_confirm;
};

// Version, popover size, opening at login and how to use the tray icon.
class GeneralPage : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDefaultWidth = 400;

    GeneralPage(SettingsEnvironment& env, QWidget* parent = nullptr);

    QList<QAbstractButton*> sizeSegments() const { return m_segments; }
    QCheckBox* loginSwitch() const { return m_login; }
    QLabel* loginError() const { return m_loginError; }
    QLabel* versionLabel() const { return m_version; }
    static QString version();

signals:
    void popoverWidthChanged(double width);

private:
    void showWidth(double width);
    void loginToggled(bool on);

    SettingsEnvironment& m_env;
    QList<QAbstractButton*> m_segments;
    QCheckBox* m_login;
    QLabel* m_loginError;
    QLabel* m_version;
};

// The settings window's content: the sidebar and the detail it chooses.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(SettingsEnvironment& env, bool startOnGeneral, QWidget* parent = nullptr);

    std::optional<SettingsPage> page() const { return m_page; }
    void setPage(const std::optional<SettingsPage>& page);
    // Deletes a camera and shows its neighbour, or General when none is left.
    void remove(const QUuid& id);
    void add(SourceKind kind);

    QString title() const;
    Sidebar* sidebar() const { return m_sidebar; }
    // The detail shown now: a SourceEditor, a GeneralPage or the empty state.
    QWidget* detail() const { return m_detail; }
    SourceEditor* editor() const;
    GeneralPage* generalPage() const;

signals:
    void titleChanged(const QString& title);
    void popoverWidthChanged(double width);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void storeChanged();
    void showDetail();

    SettingsEnvironment& m_env;
    bool m_startOnGeneral;
    std::optional<SettingsPage> m_page;
    Sidebar* m_sidebar;
    QWidget* m_detailHost;
    QWidget* m_detail = nullptr;
    // What m_detail was built for: the page, plus whether that camera existed.
    std::optional<SettingsPage> m_detailPage;
    bool m_detailIsEditor = false;
};

// The settings window: created once, hidden (not destroyed) when closed, its place and size kept
// across launches; its title follows the page shown.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    SettingsWindow(SettingsEnvironment env, QWidget* parent = nullptr, bool startOnGeneral = false);
    ~SettingsWindow() override;

    SettingsView* view() const { return m_view; }

signals:
    void popoverWidthChanged(double width);

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void saveGeometryNow();

    SettingsEnvironment m_env;
    SettingsView* m_view;
};
