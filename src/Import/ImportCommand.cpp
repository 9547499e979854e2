/*
 * Carries one import from request to worded outcome and packs both for the single-instance
 * channel. run() hands the server to m_import; a failure goes to failed(), found cameras go to
 * imported(), and each gives an Outcome for the callback. imported() checks the cameras against
 * the store, builds records for the new ones, words a line per camera, and adds them last, so a
 * dry run can leave just before that. The encode() and decode() pairs must agree on field names
 * and types, since decode() refuses a message that differs.
 */
#include "Import/ImportCommand.h"

#include "Import/ImportPlan.h"
#include "Net/JSONBody.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Put before the lines for standard error only; the camera lines on standard output go without it,
// so that they split cleanly at their tabs.
const QString kPrefix = QStringLiteral("vistrel --import: ");

// One camera's line: what happened to it, its name, kind and address, separated by tabs.
QString cameraLine(const QString& what, const QString& name, SourceKind kind, const QString& address)
{
    // The tab can separate the fields because ServerAnswers::cleanName() turns control characters
    // in a name, tabs among them, into spaces.
    return QStringList{what, name, SourceKinds::rawValue(kind), address}.join(u'\t');
}

// What became of a Home Assistant token, when the user must do something about it.
QString tokenNote(ImportPlan::TokenOutcome outcome)
{
    // An empty text means there is nothing to tell the user: imported() then adds no line. The
    // three other outcomes leave at least one added camera without its token.
    switch (outcome) {
    case ImportPlan::TokenOutcome::None:
    case ImportPlan::TokenOutcome::Stored: return {};
    case ImportPlan::TokenOutcome::Locked:
        return QStringLiteral("the keychain is locked, so the cameras were added without their token: unlock "
                              "it, then enter the token in each camera's settings.");
    case ImportPlan::TokenOutcome::Unavailable:
        return QStringLiteral("no keychain (Secret Service) is available, so the cameras were added without "
                              "their token: enter it in each camera's settings once one runs.");
    case ImportPlan::TokenOutcome::Failed:
        return QStringLiteral("the keychain did not store the token: enter it in each camera's settings.");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

// The writing half of a pair; the overload taking a QJsonValue reads the same array back.
QJsonArray lines(const QStringList& list)
{
    QJsonArray array;
    for (const QString& line : list)
        array.append(line);
    return array;
}

std::optional<QStringList> lines(const QJsonValue& value)
{
    // A missing field arrives here as an undefined value, which is no array, so it is refused as
    // well. An empty array is fine and gives an empty list, not nullopt.
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& line : value.toArray()) {
        // One element of another type refuses the whole list, so a message is never taken over in
        // part.
        if (!line.isString())
            return std::nullopt;
        list.append(line.toString());
    }
    return list;
}

} // namespace

QByteArray ImportCommand::Request::encode() const
{
    QJsonObject object{{QStringLiteral("address"), server.address},
                       {QStringLiteral("token"), server.token},
                       {QStringLiteral("dryRun"), dryRun}};
    // The field is left out when the user named no kind of server; decode() reads its absence back
    // as an unset server.
    if (server.server)
        object.insert(QStringLiteral("from"), ServerKinds::name(*server.server));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<ImportCommand::Request> ImportCommand::Request::decode(const QByteArray& data)
{
    const auto fields = parseJSONObject(data);
    if (!fields)
        return std::nullopt;
    const QJsonValue address = fields->value(QStringLiteral("address"));
    const QJsonValue token = fields->value(QStringLiteral("token"));
    const QJsonValue dryRun = fields->value(QStringLiteral("dryRun"));
    const QJsonValue from = fields->value(QStringLiteral("from"));
    // value() gives an undefined value for a missing key, so the three type checks also demand
    // that the fields are there. Only "from" may be missing; present with another type, such as
    // null, it refuses the request.
    if (!address.isString() || !token.isString() || !dryRun.isBool() ||
        !(from.isUndefined() || from.isString()))
        return std::nullopt;
    Request request{.server = {.address = address.toString(), .token = token.toString()},
                    .dryRun = dryRun.toBool()};
    if (from.isString()) {
        // A name that fits no known kind refuses the request; going on with an unset server would
        // turn a definite choice into none.
        request.server.server = ServerKinds::fromName(from.toString());
        if (!request.server.server)
            return std::nullopt;
    }
    return request;
}

QByteArray ImportCommand::Outcome::encode() const
{
    return QJsonDocument(QJsonObject{{QStringLiteral("exit"), exitCode},
                                     {QStringLiteral("out"), lines(out)},
                                     {QStringLiteral("err"), lines(err)}})
        .toJson(QJsonDocument::Compact);
}

std::optional<ImportCommand::Outcome> ImportCommand::Outcome::decode(const QByteArray& data)
{
    const auto fields = parseJSONObject(data);
    if (!fields)
        return std::nullopt;
    const QJsonValue exit = fields->value(QStringLiteral("exit"));
    const auto out = lines(fields->value(QStringLiteral("out")));
    const auto err = lines(fields->value(QStringLiteral("err")));
    // JSON has one number type, so the exit status is checked as a double. The two lists have had
    // their elements checked by lines() already.
    if (!exit.isDouble() || !out || !err)
        return std::nullopt;
    // toInt() falls back to 1 for a number that is not a whole int: 1.5 or 1e12 reads as a
    // failure, not as success.
    return Outcome{exit.toInt(1), *out, *err};
}

ImportCommand::ImportCommand(SourceStore& store, const Keychain& keychain, QNetworkAccessManager& network,
                             const Durations& durations, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_keychain(keychain)
    , m_import(network, durations)
{
}

std::chrono::milliseconds ImportCommand::longest(const Durations& durations)
{
    // The servers' first requests run at once; Home Assistant's list, or go2rtc's port, follows.
    return 2 * durations.importRequest + durations.importPortCheck;
}

void ImportCommand::run(const Request& request, std::function<void(Outcome)> done)
{
    // The request is captured by value because the answer comes after run() has returned, when the
    // caller's object may be gone; imported() still needs its dryRun and token.
    m_import.start(request.server, [this, request, done = std::move(done)](ServerImport::Result result) {
        if (const auto* failure = std::get_if<ImportFailure>(&result))
            return done(failed(*failure));
        done(imported(request, std::get<ServerCameras>(result), m_store, m_keychain));
    });
}

ImportCommand::Outcome ImportCommand::failed(const ImportFailure& failure)
{
    // A failure leaves standard output empty and gives exit status 1. The hint about the token
    // names command line options, so it is added here and not in the failure's own message.
    QString line = kPrefix + failure.message;
    if (failure.kind == ImportFailure::Kind::NeedsToken)
        line += QStringLiteral(" Give it with --token-file PATH or in VISTREL_TOKEN.");
    return Outcome{.exitCode = 1, .err = {line}};
}

ImportCommand::Outcome ImportCommand::imported(const Request& request, const ServerCameras& found,
                                               SourceStore& store, const Keychain& keychain)
{
    Outcome outcome;
    // Both presence() and records() must see the store as it is before anything is added;
    // afterwards every camera found would count as present.
    const QList<bool> present = ImportPlan::presence(found.cameras, store.sources());
    QList<FoundCamera> chosen;
    for (qsizetype i = 0; i < found.cameras.size(); ++i)
        if (!present[i])
            chosen.append(found.cameras[i]);
    // One record for each chosen camera, in the same order; the loop below relies on that.
    const QList<CameraSource> records = ImportPlan::records(chosen, store.sources());

    const QString server = ServerKinds::label(found.server);
    // Cameras skipped or beyond the limit count as listed too: 200 cameras, 3 skipped and 5
    // unlisted are reported as 208.
    const qsizetype total = found.cameras.size() + found.skipped.size() + found.unlisted;
    if (total == 0)
        outcome.err.append(kPrefix + server + QStringLiteral(" lists no cameras."));
    else
        outcome.err.append(kPrefix + server +
                           (total == 1 ? QStringLiteral(" lists 1 camera.")
                                       : QStringLiteral(" lists %1 cameras.").arg(total)));

    // Index into records, moved on only for cameras not present. With present = {true, false,
    // false}, the second camera takes records[0] and the third records[1].
    qsizetype next = 0;
    for (qsizetype i = 0; i < found.cameras.size(); ++i) {
        const FoundCamera& camera = found.cameras[i];
        const QString address = ImportPlan::shownAddress(camera);
        if (present[i])
            outcome.out.append(
                cameraLine(QStringLiteral("already present"), camera.name, camera.kind, address));
        else
            outcome.out.append(
                cameraLine(request.dryRun ? QStringLiteral("would add") : QStringLiteral("added"),
                           records[next++].name, camera.kind, address));
    }
    // The entry already reads "NAME: why", so these lines have two fields where a camera's line
    // has four.
    for (const QString& skipped : found.skipped)
        outcome.out.append(QStringLiteral("skipped\t") + skipped);
    if (found.unlisted > 0)
        outcome.err.append(kPrefix +
                           QStringLiteral("%1 more were left out: at most %2 cameras are imported at once.")
                               .arg(found.unlisted)
                               .arg(ServerCameras::kMaxCameras));
    // The lines are complete by now and neither store nor keychain has been changed, so a dry run
    // reports the same names a real one would give.
    if (request.dryRun)
        return outcome;

    // A token that could not be stored adds a note but leaves the exit status at 0, because the
    // cameras themselves were added.
    if (const QString note = tokenNote(ImportPlan::add(store, keychain, records, request.server.token));
        !note.isEmpty())
        outcome.err.append(kPrefix + note);
    return outcome;
}
