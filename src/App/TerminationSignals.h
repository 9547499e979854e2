#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM into a signal of the event loop (a self-pipe: the handler only writes a
// byte), so that whoever ends the process does it the normal way, stopping every camera and ffmpeg
// child on the way out. The handlers are the process's: make one, on the main thread, and keep it
// for the process's life.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);

signals:
    // Once per signal that arrived.
    void received();

private:
    QSocketNotifier* m_notifier = nullptr;
};
