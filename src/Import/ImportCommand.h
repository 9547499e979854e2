#pragma once

#include "Import/ServerImport.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class Keychain;
class SourceStore;

// `vistrel --import`: finds a server's cameras and adds those not in the camera list yet, as the
// settings window would, and words the outcome for the command line: one line per camera on
// standard output, notes and failures on standard error, the exit status. Run where the camera
// list lives: in the running Vistrel (the request comes over the single-instance channel), or in
// the command's own process when none runs. Main thread.
class ImportCommand : public QObject {
public:
    struct Request {
        ServerImport::Request server;
        bool dryRun = false; // only say what would be added

        // Its form on the single-instance channel, token included (the channel is the user's own).
        QByteArray encode() const;
        static std::optional<Request> decode(const QByteArray& data);
    };
    struct Outcome {
        int exitCode = 0; // 0 cameras were found; 1 the server failed (2, unusable options, is the caller's)
        QStringList out;
        QStringList err;

        QByteArray encode() const;
        static std::optional<Outcome> decode(const QByteArray& data);
    };

    ImportCommand(SourceStore& store, const Keychain& keychain, QNetworkAccessManager& network,
                  const Durations& durations, QObject* parent = nullptr);

    // Reports once, on a later turn of the event loop, unless destroyed first.
    void run(const Request& request, std::function<void(Outcome)> done);

    // The longest a run can take, every request of it timing out.
    static std::chrono::milliseconds longest(const Durations& durations);

    // The two ends of a run, for a caller that finds the cameras itself: a server that gave none,
    // and the cameras it gave added to the store (or only listed, in a dry run).
    static Outcome failed(const ImportFailure& failure);
    static Outcome imported(const Request& request, const ServerCameras& found, SourceStore& store,
                            const Keychain& keychain);

private:
    SourceStore& m_store;
    const Keychain& m_keychain;
    ServerImport m_import;
};
