#pragma once

#include "Import/ImportCommand.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class QLocalServer;

// Keeps Vistrel to one process per user. The first process listens on a local socket in the
// user's runtime folder (only the same user can open it); a later launch hands its arguments
// over and exits. Only "--open", "--settings" and the cameras to pin ("--pin=" and a camera's id,
// which the launch found by the name it was given) travel; anything else is dropped. An import
// (`vistrel --import`) travels as a request of its own and waits for its outcome on the same
// connection, so that it changes the running Vistrel's camera list.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    using ImportAnswer = std::function<void(const ImportCommand::Outcome& outcome)>;
    // What became of an import handed over.
    struct ImportHandOver {
        bool reached = false;                          // a Vistrel listened
        std::optional<ImportCommand::Outcome> outcome; // none: it gave no usable answer in time
    };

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
    // Gives the import to the process listening on `path` and waits at most `wait` for its outcome.
    static ImportHandOver handOverImport(const QString& path, const ImportCommand::Request& request,
                                         std::chrono::milliseconds wait);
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
    // An import handed over; `answer` sends its outcome back (nothing when the launch has gone).
    void importRequested(const ImportCommand::Request& request, const SingleInstance::ImportAnswer& answer);

private:
    QLocalServer* m_server;
};
