/*
 * Decides which stream controllers run and keeps that set matched to visibility, mode and the
 * store. The paths end in sync(), which compares what should run with what runs and keeps a
 * controller whose camera is still wanted. A mode change syncs at once, a selection change syncs
 * from the event loop, and a change of the camera list syncs once a debounce timer runs out.
 */
#include "Viewer/Viewer.h"

#include "Platform/Settings.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"
#include "Stream/StreamController.h"
#include "Stream/StreamServices.h"

#include <cmath>

namespace {

// Beyond these a stored width is a corrupt or hostile value, not a user's choice.
constexpr double kMinWidth = 200;
constexpr double kMaxWidth = 2000;

// Gives nothing for an absent value or one that does not convert to a number. Text such as "nan"
// or "inf" does convert, so the caller still has to test for a finite value.
std::optional<double> storedWidth(Settings& settings)
{
    const QVariant value = settings.value(SettingsKey::popoverWidth);
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const double width = value.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return width;
}

// Controllers are QObjects that may still have queued hand-overs pending: delete them from
// the event loop rather than in the middle of a sync.
std::shared_ptr<StreamController> makeController(Settings& settings, const Keychain& keychain,
                                                 StreamServices& services)
{
    return std::shared_ptr<StreamController>(new StreamController(settings, keychain, services),
                                             [](StreamController* c) { c->deleteLater(); });
}

} // namespace

Viewer::Viewer(SourceStore& store, Settings& settings, const Keychain& keychain, StreamServices& services,
               QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_settings(settings)
    , m_keychain(keychain)
    , m_services(services)
    , m_single(std::make_unique<StreamController>(settings, keychain, services))
{
    // Any stored text other than "grid", and an absent one, means single mode. Nothing starts
    // here, since m_visible is still false.
    m_mode = m_settings.value(SettingsKey::viewMode).toString() == u"grid" ? Mode::Grid : Mode::Single;

    connect(&m_store, &SourceStore::selectedIDChanged, this, &Viewer::selectionAnnounced);

    // Each further list change restarts the timer, so a burst of changes ends in one sync, after
    // the list has been quiet for listDebounce.
    m_listDebounce.setSingleShot(true);
    connect(&m_listDebounce, &QTimer::timeout, this, &Viewer::sync);
    connect(&m_store, &SourceStore::sourcesChanged, this,
            [this] { m_listDebounce.start(m_services.durations.listDebounce); });
}

Viewer::~Viewer()
{
    // Controllers are stopped explicitly because releasing a tile need not end its controller at
    // once: its pointer is shared, and its deleter waits for the event loop.
    m_single->stop();
    for (const Tile& tile : std::as_const(m_tiles))
        tile.stream->stop();
}

void Viewer::selectionAnnounced()
{
    // The first announcement passes even when nothing is selected, which the id alone could not
    // tell from the initial empty m_lastSelection. Later ones pass only with a different id.
    const std::optional<QUuid> id = m_store.selectedID();
    if (m_selectionPassed && id == m_lastSelection)
        return;
    m_selectionPassed = true;
    m_lastSelection = id;
    // Runs after the store has finished announcing; with this object as context, the call is
    // dropped if the viewer is gone by then.
    QTimer::singleShot(0, this, &Viewer::sync);
}

void Viewer::setMode(Mode mode)
{
    m_mode = mode;
    m_settings.setValue(SettingsKey::viewMode, rawValue(mode));
    emit modeChanged();
    sync();
}

void Viewer::focus(const QUuid& id)
{
    // The store must hold the new id before setMode() syncs, or that sync would start the
    // previously selected camera first.
    m_store.setSelectedID(id);
    setMode(Mode::Single);
}

QString Viewer::rawValue(Mode mode)
{
    return mode == Mode::Grid ? QStringLiteral("grid") : QStringLiteral("single");
}

double Viewer::widthSetting(Settings& settings)
{
    const std::optional<double> width = storedWidth(settings);
    // The clamp below would hand a NaN back unchanged, so values that are not finite are turned
    // away first. A stored 5000 becomes 2000 and a stored 50 becomes 200.
    if (!width || !std::isfinite(*width))
        return kDefaultWidth;
    return std::clamp(*width, kMinWidth, kMaxWidth);
}

// The clamped width keeps the result within 400 to 4000; a width of 400.7 gives 801.
int Viewer::singlePixelBudget(Settings& settings)
{
    // The width the popover is drawn at, so a damaged settings file can neither decode whole
    // 50-megapixel pictures nor shrink them to a pixel.
    return int(std::trunc(2 * widthSetting(settings)));
}

void Viewer::sync()
{
    if (!m_visible) {
        m_single->stop();
        for (const Tile& tile : std::as_const(m_tiles))
            tile.stream->stop();
        // Signals only when there were tiles to drop, so repeated syncs while hidden stay silent.
        if (!m_tiles.isEmpty()) {
            m_tiles.clear();
            emit tilesChanged();
        }
        return;
    }

    if (m_mode == Mode::Grid) {
        m_single->stop();
        const QList<CameraSource> wanted = m_store.gridSources();
        QList<Tile> next;
        // Holds the running tiles not yet claimed. A claimed one is erased, so no controller
        // serves two entries. With A and B running and B and C wanted, B is kept, C is started,
        // and A is left here to be stopped.
        QList<Tile> unused = m_tiles;
        for (const CameraSource& camera : wanted) {
            // An exact match is looked for first, so that a camera differing only in its turn does
            // not take a tile while its own exact one is running.
            auto reuse = std::find_if(unused.begin(), unused.end(),
                                      [&](const Tile& tile) { return tile.source == camera; });
            // Turned another way only: the running picture turns.
            if (reuse == unused.end())
                reuse = std::find_if(unused.begin(), unused.end(),
                                     [&](const Tile& tile) { return tile.source.sameButTurn(camera); });
            if (reuse != unused.end()) {
                reuse->stream->setTurn(camera.rotation, camera.flipVertical);
                reuse->source = camera;
                next.append(*reuse);
                unused.erase(reuse);
                continue;
            }
            auto stream = makeController(m_settings, m_keychain, m_services);
            stream->setMaxPixelSize(kTilePixelBudget);
            stream->start(camera);
            next.append(Tile{camera, std::move(stream)});
        }
        // Stopped only after every new controller has started.
        for (const Tile& tile : std::as_const(unused))
            tile.stream->stop();
        // The new list is in place before the signal, so a listener that reads tiles() sees the
        // cameras now wanted.
        m_tiles = std::move(next);
        emit tilesChanged();
        return;
    }

    for (const Tile& tile : std::as_const(m_tiles))
        tile.stream->stop();
    if (!m_tiles.isEmpty()) {
        m_tiles.clear();
        emit tilesChanged();
    }
    const std::optional<CameraSource> selected = m_store.selected();
    m_single->setMaxPixelSize(singlePixelBudget(m_settings));
    const std::optional<CameraSource>& running = m_single->source();
    // After a stop the controller has to be started again even if its source still equals the
    // selected camera, so idle counts as a reason to start. With nothing selected, start() is
    // given an empty source.
    const bool idle = m_single->status().kind == StreamStatus::Kind::Idle;
    if (!idle && running && selected && running->sameButTurn(*selected))
        m_single->setTurn(selected->rotation, selected->flipVertical);
    else if (running != selected || idle)
        m_single->start(selected);
}
