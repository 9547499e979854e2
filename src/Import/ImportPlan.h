#pragma once

#include "Import/FoundCamera.h"
#include "Sources/CameraSource.h"

#include <QList>
#include <QString>

class Keychain;
class SourceStore;

// What importing found cameras does to the camera list, the same from the settings window and the
// command line: which are there already, the records the others become, and adding them with
// their token. Main thread.
namespace ImportPlan {

// Whether `sources` holds this camera already: one of the same kind with the same address,
// trimmed and without a trailing slash (for Home Assistant the same server and entity).
bool present(const FoundCamera& camera, const QList<CameraSource>& sources);
// For each camera found, whether it is in `sources` or earlier among those found.
QList<bool> presence(const QList<FoundCamera>& found, const QList<CameraSource>& sources);

// The records the chosen cameras become at the end of `sources`: new ids, names made unique
// among all of them ("Porch", "Porch 2"), in the multi-camera view while it holds fewer than four.
QList<CameraSource> records(const QList<FoundCamera>& chosen, const QList<CameraSource>& sources);

enum class TokenOutcome {
    None,        // no token to store
    Stored,      // with every Home Assistant camera
    Locked,      // the keychain is locked: the cameras came without it
    Unavailable, // no keychain at all: the same
    Failed,      // the keychain refused to store it
};
// Appends the records to the store's list in one change; a Home Assistant camera's token goes to
// the keychain first, when the keychain can take it without asking the user.
TokenOutcome add(SourceStore& store, const Keychain& keychain, const QList<CameraSource>& records,
                 const QString& token);

// A camera's address as it may be shown: no password, key or token; a Home Assistant camera's
// server followed by its entity.
QString shownAddress(const FoundCamera& camera);

} // namespace ImportPlan
