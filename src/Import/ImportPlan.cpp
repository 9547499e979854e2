/*
 * Decides which found cameras are new and turns those into records at the end of the store's list.
 * The callers first ask presence(), then pass the cameras they chose to records(), and last give
 * the records to add(), which stores the token and then changes the list. Sameness goes by kind
 * and address, never by name; names are only made unique. records() reads the list without
 * changing it, so it should be given the list that add() will extend.
 */
#include "Import/ImportPlan.h"

#include "HomeAssistant/HomeAssistant.h"
#include "Import/ServerAnswers.h"
#include "Net/RequestFailure.h"
#include "Net/RequestPolicy.h"
#include "Platform/KeychainBackend.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"

#include <QSet>

namespace ImportPlan {

namespace {

constexpr qsizetype kGridCount = 4;

QString comparable(const QString& url)
{
    QString text = RequestPolicy::trimmedAddress(url);
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

bool sameServer(const QString& a, const QString& b)
{
    const auto baseA = HomeAssistant::baseURL(a);
    const auto baseB = HomeAssistant::baseURL(b);
    // Two spellings that lead to the same base address count as one server. If either cannot be
    // read as a base address, the plain texts are compared instead.
    if (baseA && baseB)
        return *baseA == *baseB;
    return comparable(a) == comparable(b);
}

bool same(const FoundCamera& camera, SourceKind kind, const QString& url,
          const std::optional<QString>& entity)
{
    // The same address under another kind is another camera, for instance one stream read by the
    // player and by FFmpeg.
    if (camera.kind != kind)
        return false;
    // All cameras of one Home Assistant share its address, so the entity has to tell them apart.
    if (kind == SourceKind::HomeAssistant)
        return entity == camera.entity && sameServer(url, camera.url);
    return comparable(url) == comparable(camera.url);
}

// `name`, or it with the first free number after it; at most the length names may have.
QString unique(const QString& name, QSet<QString>& taken)
{
    // Names are held case-folded, so "porch" clashes with "Porch". Each name given out goes into
    // the set, which keeps a batch unique within itself too.
    if (!taken.contains(name.toCaseFolded())) {
        taken.insert(name.toCaseFolded());
        return name;
    }
    // Ends because each number gives a different name and the set is finite. Numbers start at 2,
    // the name without one being the first.
    for (qsizetype n = 2;; ++n) {
        const QString suffix = u' ' + QString::number(n);
        // The stem gives way to the suffix: for " 2" it loses up to two characters, for " 10" up
        // to three.
        QString stem = name.left(ServerAnswers::kMaxNameLength - suffix.size());
        // The cut may fall inside a surrogate pair; the half left over would be no valid
        // character.
        if (!stem.isEmpty() && stem.back().isHighSurrogate())
            stem.chop(1);
        const QString candidate = stem.trimmed() + suffix;
        if (!taken.contains(candidate.toCaseFolded())) {
            taken.insert(candidate.toCaseFolded());
            return candidate;
        }
    }
}

} // namespace

bool present(const FoundCamera& camera, const QList<CameraSource>& sources)
{
    return std::any_of(sources.cbegin(), sources.cend(), [&](const CameraSource& source) {
        return same(camera, source.kind, source.url, source.entity);
    });
}

QList<bool> presence(const QList<FoundCamera>& found, const QList<CameraSource>& sources)
{
    QList<bool> result;
    result.reserve(found.size());
    for (qsizetype i = 0; i < found.size(); ++i) {
        bool there = present(found[i], sources);
        // Only earlier cameras are compared, so the first of several equal ones stays new: A, A, B
        // with an empty store gives false, true, false.
        for (qsizetype j = 0; j < i && !there; ++j)
            there = same(found[i], found[j].kind, found[j].url, found[j].entity);
        result.append(there);
    }
    return result;
}

QList<CameraSource> records(const QList<FoundCamera>& chosen, const QList<CameraSource>& sources)
{
    QSet<QString> taken;
    qsizetype inGrid = 0;
    for (const CameraSource& source : sources) {
        taken.insert(source.name.toCaseFolded());
        // A source whose inGrid is unset does not count towards the grid.
        if (source.inGrid.value_or(false))
            ++inGrid;
    }
    QList<CameraSource> result;
    for (const FoundCamera& camera : chosen) {
        CameraSource record;
        record.id = QUuid::createUuid();
        record.name = unique(camera.name, taken);
        record.kind = camera.kind;
        record.url = camera.url;
        record.entity = camera.entity;
        // With three sources in the grid already, the first record goes in and the second stays
        // out.
        record.inGrid = inGrid < kGridCount;
        if (*record.inGrid)
            ++inGrid;
        record.mirror = camera.mirror;
        record.rotation = camera.rotation;
        record.flipVertical = camera.flipVertical;
        record.interval = 2;
        result.append(record);
    }
    return result;
}

TokenOutcome add(SourceStore& store, const Keychain& keychain, const QList<CameraSource>& records,
                 const QString& token)
{
    TokenOutcome outcome = TokenOutcome::None;
    // The keychain is not even asked for its state when there is no token or no record that could
    // use it.
    const bool wanted =
        !token.isEmpty() && std::any_of(records.cbegin(), records.cend(), [](const CameraSource& s) {
            return s.kind == SourceKind::HomeAssistant;
        });
    if (wanted) {
        // Storing into a locked keyring would wait on the user's password: the cameras come
        // without their token instead, and the caller says so.
        const int32_t status = keychain.backend().storeStatus();
        if (status == KeychainBackend::kLocked) {
            outcome = TokenOutcome::Locked;
        } else if (status != KeychainBackend::kSuccess) {
            outcome = TokenOutcome::Unavailable;
        } else {
            outcome = TokenOutcome::Stored;
            // The loop goes on after a refusal, so the remaining cameras may still get their
            // token; Failed stays set even if later ones succeed.
            for (const CameraSource& record : records)
                if (record.kind == SourceKind::HomeAssistant &&
                    !keychain.set(token, canonicalText(record.id)))
                    outcome = TokenOutcome::Failed;
        }
    }
    // Comes after the keychain, so a camera that appears in the list has had its token stored by
    // then if it could be. Without records the store is left untouched.
    if (!records.isEmpty())
        store.setSources(store.sources() + records);
    return outcome;
}

QString shownAddress(const FoundCamera& camera)
{
    const QString address = redactAddresses(camera.url);
    return camera.entity ? address + u' ' + *camera.entity : address;
}

} // namespace ImportPlan
