#pragma once

#include <QObject>

#include <chrono>

class QSocketNotifier;
class QTimer;

// A single-shot timer on the boot-time clock, which keeps counting while the computer
// sleeps: a countdown that spans a suspend ends on wake-up instead of starting over.
// Falls back to an ordinary timer where that clock is not available. Lives on one thread.
class BootTimer : public QObject {
    Q_OBJECT
public:
    explicit BootTimer(QObject* parent = nullptr);
    ~BootTimer() override;

    // (Re)arms the timer; a pending shot is replaced.
    void start(std::chrono::milliseconds delay);
    void stop();
    bool isActive() const { return m_active; }

signals:
    void timeout();

private:
    void fire();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_fallback = nullptr;
    bool m_active = false;
};
