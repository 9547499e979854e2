#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <chrono>

class QLocalServer;

// Keeps Vistrel to one process per user. The first process listens on a local socket in the
// user's runtime folder (only the same user can open it); a later launch hands its arguments
// over and exits. Only "--open", "--settings" and the cameras to pin ("--pin=" and a camera's id,
// which the launch found by the name it was given) travel; anything else is dropped.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // A connection that has not said everything within `deadline` is dropped.
    explicit SingleInstance(std::chrono::milliseconds deadline = std::chrono::seconds(2),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket of the user's session: $XDG_RUNTIME_DIR/vistrel.socket, or the same name in
    // privateFolder() of the temporary folder when there is no usable runtime folder; empty
    // when neither can be had.
    static QString defaultPath();
    // `base`/vistrel-UID, made with mode 0700 when missing; empty unless it is a folder (not a
    // link) of this user that no one else may enter.
    static QString privateFolder(const QString& base);
    // Gives `arguments` to the process listening on `path`; false when none answers.
    static bool handOver(const QString& path, const QStringList& arguments);
    // The arguments worth sending (and accepting): the known options, each once, and at most
    // kMaxPins cameras to pin.
    static QStringList filter(const QStringList& arguments);
    // The cameras a filtered list asks to pin, in order.
    static QList<QUuid> pinnedIDs(const QStringList& arguments);
    static QString pinArgument(const QUuid& id);
    static constexpr int kMaxPins = 64;

    // Starts listening, replacing a socket file left behind by a process that is gone. False
    // when another process answers on `path` (it started at the same moment).
    bool listen(const QString& path);

signals:
    void argumentsReceived(const QStringList& arguments);

private:
    QLocalServer* m_server;
};
