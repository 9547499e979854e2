/*
 * Keeps one window for each pinned camera and a list of their ids in the settings. Windows and
 * stored list change together when a camera is pinned, closed by the user or deleted, while
 * closeAll() takes only the windows away, so that restore() can bring them back. The board creates
 * the windows and is the one that schedules their deletion. It follows the store through
 * sourcesChanged().
 */
#include "Views/Pinned/PinBoard.h"

#include "Platform/Settings.h"
#include "Sources/SourceStore.h"
#include "Views/Pinned/PinnedWindow.h"

PinBoard::PinBoard(SourceStore& store, Settings& settings, const Keychain& keychain, StreamServices& services,
                   QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_settings(settings)
    , m_keychain(keychain)
    , m_services(services)
{
    connect(&m_store, &SourceStore::sourcesChanged, this, &PinBoard::sourcesChanged);
}

PinBoard::~PinBoard() { closeAll(); }

PinnedWindow* PinBoard::window(const QUuid& id) const
{
    for (PinnedWindow* window : m_windows)
        if (window->id() == id)
            return window;
    return nullptr;
}

QStringList PinBoard::storedIDs() const
{
    // Whatever the file holds: only ids, each once.
    QStringList ids;
    for (const QString& text : m_settings.value(SettingsKey::pinnedSources).toStringList())
        if (const auto id = uuidFromText(text); id && !ids.contains(canonicalText(*id)))
            ids.append(canonicalText(*id));
    return ids;
}

void PinBoard::storeIDs(const QStringList& ids)
{
    // An empty list removes the key instead of storing an empty value.
    if (ids.isEmpty())
        m_settings.remove(SettingsKey::pinnedSources);
    else
        m_settings.setValue(SettingsKey::pinnedSources, ids);
}

void PinBoard::pin(const QUuid& id)
{
    if (PinnedWindow* existing = window(id)) {
        existing->raise();
        existing->activateWindow();
        return;
    }
    if (const auto camera = m_store.find(id))
        open(*camera, true);
}

// Opens without remembering, since the ids are in the list already, and writes the list once at
// the end. With A, B and C stored and B deleted, A and C get windows and the list becomes A, C.
void PinBoard::restore()
{
    QStringList kept;
    for (const QString& text : storedIDs()) {
        // Dereferenced without a check because storedIDs() lets through only ids that it has
        // parsed itself.
        const auto camera = m_store.find(*uuidFromText(text));
        if (!camera)
            continue; // deleted meanwhile
        kept.append(text);
        if (!window(camera->id))
            open(*camera, false);
    }
    storeIDs(kept);
}

void PinBoard::open(const CameraSource& camera, bool remember)
{
    auto* window = new PinnedWindow(camera, m_settings, m_keychain, m_services);
    m_windows.append(window);
    // Connected before show(), so a close at any later moment reaches the board.
    connect(window, &PinnedWindow::closed, this, &PinBoard::closed);
    if (remember) {
        QStringList ids = storedIDs();
        if (!ids.contains(canonicalText(camera.id)))
            ids.append(canonicalText(camera.id));
        storeIDs(ids);
    }
    window->show();
    window->raise();
    window->activateWindow();
    emit opened(camera);
}

void PinBoard::closed(const QUuid& id)
{
    // Null once the window has left m_windows, so a second report for the same id changes nothing.
    PinnedWindow* closing = window(id);
    if (!closing)
        return;
    m_windows.removeOne(closing);
    QStringList ids = storedIDs();
    ids.removeAll(canonicalText(id));
    storeIDs(ids);
    // It is the sender of the close.
    closing->deleteLater();
    emit windowClosed();
}

void PinBoard::closeAll()
{
    // The list is emptied first, so window() finds none of them while they go. dismiss() does not
    // emit closed(), which would take the ids out of the settings.
    const QList<PinnedWindow*> windows = std::exchange(m_windows, {});
    for (PinnedWindow* window : windows) {
        window->dismiss();
        window->deleteLater();
    }
}

void PinBoard::sourcesChanged()
{
    // Iterates over a copy, because the loop removes windows from m_windows.
    const QList<PinnedWindow*> windows = m_windows;
    for (PinnedWindow* window : windows) {
        if (const auto camera = m_store.find(window->id())) {
            // An unchanged record is skipped: the signal does not say which camera changed.
            if (!(*camera == window->camera()))
                window->setCamera(*camera);
            continue;
        }
        // Deleted: its window goes, and so does its place.
        m_windows.removeOne(window);
        QStringList ids = storedIDs();
        ids.removeAll(canonicalText(window->id()));
        storeIDs(ids);
        window->dismiss();
        // After dismiss(), which stores the geometry of a visible window; removed any earlier, the
        // entry would be written again.
        m_settings.remove(SettingsKey::pinnedGeometry(canonicalText(window->id())));
        window->deleteLater();
    }
}
