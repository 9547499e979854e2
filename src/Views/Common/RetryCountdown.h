#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
class QWidget;
class StreamController;

// The failure text a view shows for its controller: while the controller counts down to its
// automatic retry, the sentence with the seconds that remain, updated as each second passes;
// otherwise the status message as it is. Its timer runs only while the countdown is on screen
// (the view it belongs to is shown), never while Vistrel is idle. Main thread only.
class RetryCountdown : public QObject {
    Q_OBJECT
public:
    // `view` is the widget that shows the text: the countdown ticks only while it is visible.
    RetryCountdown(StreamController& stream, QWidget* view);

    // The failure as it reads now (empty unless the controller has failed).
    QString text() const;
    // Whether the countdown is being kept up to date now.
    bool ticking() const;

signals:
    // The text changed (a new status, or one second less to wait).
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Seconds until the retry, rounded up: what the text says now.
    int64_t remaining() const;
    void schedule();
    void tick();

    QPointer<StreamController> m_stream;
    QWidget* m_view;
    QTimer* m_timer;
};
