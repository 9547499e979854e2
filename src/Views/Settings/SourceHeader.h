#pragma once

#include "Sources/CameraSource.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class KindIcon;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QTimer;
class RetryCountdown;
class StatusDot;
class StreamController;
class VideoContent;
struct SettingsEnvironment;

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
    // Under the status: the run's word on why the camera fails, and the kind it suggests.
    QLabel* hintText() const { return m_hintText; }
    QPushButton* hintAction() const { return m_hintAction; }
    QWidget* preview() const { return m_preview; }
    KindIcon* kindIcon() const { return m_kindIcon; }
    QLabel* kindLabel() const { return m_kindLabel; }
    // A restart waits for the pause after the last connection change.
    bool restartPending() const;
    // The text and colour the status line shows now.
    QString statusLine() const;
    QColor statusColor() const;
    // The camera needs an address and has none yet: the preview does not start, and the status
    // line asks for one.
    bool awaitingAddress() const;

signals:
    // The preview was started with this record (after the pause).
    void restarted(const CameraSource& source);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildPreview();
    QLayout* buildInfo();
    std::optional<CameraSource> current() const;
    static bool addressMissing(const CameraSource& source);
    void keyMaybeChanged();
    void scheduleRestart();
    void refreshStatus();
    void refreshHint();
    void takeHintedKind();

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
    StatusDot* m_statusDot;
    QLabel* m_statusText;
    QWidget* m_hint;
    QLabel* m_hintText;
    QPushButton* m_hintAction;
    RetryCountdown* m_countdown = nullptr;
};
