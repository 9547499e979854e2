#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class ActivitySpinner;
class DimLayer;
class QLabel;
class QPushButton;
class RetryCountdown;
class StreamController;
class VideoContent;

// Over a picture: a spinner while connecting; the failure with a "Try Again" button when
// failed; nothing otherwise. The compact variant is the grid tile's. Clicks outside the
// button pass through to the view underneath. Main thread only.
class StatusOverlay : public QWidget {
    Q_OBJECT
public:
    StatusOverlay(StreamController& stream, bool compact, QWidget* parent = nullptr);

    // Offers "Add Camera…" beside "Try Again" while the controller has no camera to show (none
    // added, or none connected).
    void setAddCamera(std::function<void()> addCamera);

    // The content under the overlay, whose picture it dims while connecting or failed.
    void setContent(const VideoContent* content);

    // For tests and accessibility.
    ActivitySpinner* spinner() const { return m_spinner; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* addButton() const { return m_add; }
    QLabel* symbolLabel() const { return m_symbol; }
    QWidget* failurePanel() const { return m_failure; }
    DimLayer* dimLayer() const { return m_dim; }
    RetryCountdown* countdown() const { return m_countdown; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    QPointer<StreamController> m_stream;
    bool m_compact;
    DimLayer* m_dim;
    ActivitySpinner* m_spinner;
    QWidget* m_failure;
    QLabel* m_symbol;
    QLabel* m_message;
    QPushButton* m_retry;
    QPushButton* m_add;
    std::function<void()> m_addCamera;
    RetryCountdown* m_countdown;
};
