#include "Sources/SourceStore.h"

#include "Platform/Settings.h"
#include "Sources/Keychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace {
// Far beyond any real camera list; a larger stored value is treated as corrupt.
constexpr qsizetype kMaxStoredBytes = 8 * 1024 * 1024;
constexpr qsizetype kGridUpgradeCount = 4;

// A camera of the kind as it is first made, with the kind's name and mirroring.
CameraSource newCamera(SourceKind kind)
{
    const KindFacts& facts = SourceKinds::facts(kind);
    CameraSource source;
    source.id = QUuid::createUuid();
    source.name = facts.newName;
    source.kind = kind;
    source.mirror = facts.mirrored;
    source.interval = 2;
    return source;
}

} // namespace

SourceStore::SourceStore(Settings& settings, const Keychain& keychain, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_keychain(keychain)
{
    const QVariant stored = m_settings.value(SettingsKey::sources);
    std::optional<QList<CameraSource>> loaded;
    if (stored.isValid())
        loaded = decode(stored.toByteArray());

    if (loaded) {
        m_sources = std::move(*loaded);
        const bool neverSet = std::all_of(m_sources.cbegin(), m_sources.cend(),
                                          [](const CameraSource& s) { return !s.inGrid.has_value(); });
        if (!m_sources.isEmpty() && neverSet) {
            // One-time upgrade from before the multi-camera view: the first four go in.
            for (qsizetype i = 0; i < m_sources.size(); ++i) {
                QList<CameraSource> upgraded = m_sources;
                upgraded[i].inGrid = i < kGridUpgradeCount;
                assignSources(std::move(upgraded));
            }
        }
    } else {
        // Nothing usable stored: show the default camera, but leave the stored value alone
        // until the user changes the list.
        m_sources = {defaultCamera()};
    }

    const QVariant storedSelection = m_settings.value(SettingsKey::selectedSource);
    std::optional<QUuid> selection;
    if (storedSelection.typeId() == QMetaType::QString || storedSelection.typeId() == QMetaType::QByteArray)
        selection = uuidFromText(storedSelection.toString());
    setSelectedID(selection);
}

void SourceStore::assignSources(QList<CameraSource> sources)
{
    m_sources = std::move(sources);
    emit sourcesChanged();
    save();
}

void SourceStore::setSources(QList<CameraSource> sources) { assignSources(std::move(sources)); }

bool SourceStore::update(const CameraSource& source)
{
    for (qsizetype i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].id == source.id) {
            QList<CameraSource> changed = m_sources;
            changed[i] = source;
            assignSources(std::move(changed));
            return true;
        }
    }
    return false;
}

void SourceStore::move(qsizetype from, qsizetype to)
{
    if (from < 0 || from >= m_sources.size() || to < 0 || to >= m_sources.size())
        return;
    QList<CameraSource> changed = m_sources;
    changed.move(from, to);
    assignSources(std::move(changed));
}

void SourceStore::setSelectedID(std::optional<QUuid> id)
{
    m_selectedID = id;
    emit selectedIDChanged();
    if (m_selectedID)
        m_settings.setValue(SettingsKey::selectedSource, canonicalText(*m_selectedID));
    else
        m_settings.remove(SettingsKey::selectedSource);
}

std::optional<CameraSource> SourceStore::selected() const
{
    if (m_selectedID)
        if (auto source = find(*m_selectedID))
            return source;
    if (m_sources.isEmpty())
        return std::nullopt;
    return m_sources.first();
}

QList<CameraSource> SourceStore::gridSources() const
{
    QList<CameraSource> grid;
    for (const CameraSource& source : m_sources)
        if (source.inGrid.value_or(false))
            grid.append(source);
    return grid;
}

std::optional<CameraSource> SourceStore::find(const QUuid& id) const
{
    for (const CameraSource& source : m_sources)
        if (source.id == id)
            return source;
    return std::nullopt;
}

QUuid SourceStore::add(SourceKind kind)
{
    CameraSource source = newCamera(kind);
    source.inGrid = gridSources().size() < kGridUpgradeCount;
    QList<CameraSource> changed = m_sources;
    changed.append(source);
    assignSources(std::move(changed));
    return source.id;
}

std::optional<QUuid> SourceStore::remove(const QUuid& id)
{
    qsizetype position = 0;
    for (qsizetype i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].id == id) {
            position = i;
            break;
        }
    }
    m_keychain.set(std::nullopt, canonicalText(id));

    QList<CameraSource> remaining = m_sources;
    remaining.removeIf([&](const CameraSource& s) { return s.id == id; });
    assignSources(std::move(remaining));

    if (m_selectedID == id)
        setSelectedID(m_sources.isEmpty() ? std::nullopt : std::optional<QUuid>(m_sources.first().id));

    if (position < m_sources.size())
        return m_sources[position].id;
    if (m_sources.isEmpty())
        return std::nullopt;
    return m_sources.last().id;
}

void SourceStore::setInGrid(const QUuid& id, bool value)
{
    for (qsizetype i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].id == id) {
            QList<CameraSource> changed = m_sources;
            changed[i].inGrid = value;
            assignSources(std::move(changed));
            return;
        }
    }
}

CameraSource SourceStore::defaultCamera() { return newCamera(SourceKind::Device); }

std::optional<QByteArray> SourceStore::encode(const QList<CameraSource>& sources)
{
    QJsonArray array;
    for (const CameraSource& source : sources) {
        // JSON has no infinity or NaN: such a list cannot be stored faithfully.
        if (!std::isfinite(source.interval))
            return std::nullopt;
        array.append(source.toJson());
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<CameraSource>> SourceStore::decode(const QByteArray& data)
{
    if (data.size() > kMaxStoredBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<CameraSource> sources;
    const QJsonArray array = document.array();
    sources.reserve(array.size());
    for (const QJsonValue& element : array) {
        auto source = CameraSource::fromJson(element);
        if (!source)
            return std::nullopt;
        sources.append(std::move(*source));
    }
    return sources;
}

void SourceStore::save()
{
    if (const auto data = encode(m_sources))
        m_settings.setValue(SettingsKey::sources, *data);
}

std::optional<CameraSource> SourceStore::named(const QList<CameraSource>& sources, const QString& nameOrID)
{
    if (const auto id = uuidFromText(nameOrID))
        for (const CameraSource& source : sources)
            if (source.id == *id)
                return source;
    for (const CameraSource& source : sources)
        if (source.name == nameOrID)
            return source;
    return std::nullopt;
}
