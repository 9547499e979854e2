#include "App/ImportRun.h"

#include "App/CommandLine.h"
#include "App/SingleInstance.h"
#include "Import/ImportCommand.h"
#include "Platform/MemoryKeychain.h"
#include "Platform/SecretServiceKeychain.h"
#include "Platform/Settings.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Longer than any address or token a user has; longer ones are not taken.
constexpr qsizetype kMaxAddress = 8 * 1024;
constexpr qint64 kMaxToken = 16 * 1024;

struct UsageError {
    QString reason;
};

void write(FILE* stream, const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int print(const ImportCommand::Outcome& outcome)
{
    for (const QString& line : outcome.out)
        write(stdout, line);
    for (const QString& line : outcome.err)
        write(stderr, line);
    return outcome.exitCode;
}

// What was typed is quoted without an address's password and on one line.
int usageError(const QString& reason)
{
    write(stderr, QStringLiteral("vistrel --import: ") + CommandLine::echoed(reason));
    return 2;
}

QString readToken(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError{QStringLiteral("cannot read the token file ") + path + QStringLiteral(": ") +
                         file.errorString()};
    const QByteArray data = file.read(kMaxToken + 1);
    if (data.size() > kMaxToken)
        throw UsageError{QStringLiteral("the token file ") + path +
                         QStringLiteral(" is too large for a token")};
    return QString::fromUtf8(data).trimmed();
}

ImportCommand::Request parse(const QStringList& arguments)
{
    ImportCommand::Request request;
    std::optional<QString> address;
    QString tokenFile;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const auto [option, inlineValue] = CommandLine::option(arguments[i]);
        if (option == u"--dry-run" && !inlineValue) {
            request.dryRun = true;
            continue;
        }
        if (option == u"--token")
            throw UsageError{CommandLine::tokenRefusal()};
        if (option != u"--import" && option != u"--from" && option != u"--token-file")
            throw UsageError{QStringLiteral("unknown option ") + arguments[i]};
        const auto given = CommandLine::value({option, inlineValue}, arguments, i);
        if (!given)
            throw UsageError{option + QStringLiteral(" needs a value")};
        const QString& value = *given;
        if (option == u"--import") {
            if (address)
                throw UsageError{QStringLiteral("one server at a time: --import is given twice")};
            address = value;
        } else if (option == u"--from") {
            request.server.server = ServerKinds::fromName(value);
            if (!request.server.server)
                throw UsageError{QStringLiteral("unknown server \"") + value + QStringLiteral("\" (use ") +
                                 ServerKinds::nameChoices() + u')'};
        } else {
            tokenFile = value;
        }
    }
    if (!address || address->trimmed().isEmpty())
        throw UsageError{QStringLiteral("--import needs the server's address")};
    if (address->size() > kMaxAddress || !ServerImport::serverAddress(*address))
        throw UsageError{QStringLiteral("\"") + *address +
                         QStringLiteral("\" is not the web address of a server (http://HOST:PORT)")};
    request.server.address = *address;
    request.server.token =
        tokenFile.isEmpty() ? qEnvironmentVariable("VISTREL_TOKEN").trimmed() : readToken(tokenFile);
    if (request.server.token.size() > kMaxToken)
        throw UsageError{QStringLiteral("VISTREL_TOKEN is too large for a token")};
    return request;
}

// The import in this process, on the user's own settings file and keychain, opened once the
// server has answered (a failure leaves them untouched); a dry run on a copy of the camera list,
// so that nothing of the user's is written.
int importHere(const ImportCommand::Request& request)
{
    Settings user{Settings::UserFile()};
    const QVariant stored = user.value(SettingsKey::sources);
    if (!request.dryRun && stored.isValid() && !SourceStore::decode(stored.toByteArray())) {
        write(stderr,
              QStringLiteral("vistrel --import: the camera list in %1 cannot be read, so nothing was "
                             "changed. Open Vistrel's settings to start a new list, then import again.")
                  .arg(user.fileName()));
        return 1;
    }
    QTemporaryDir scratch;
    if (request.dryRun && !scratch.isValid())
        return usageError(QStringLiteral("cannot create a temporary folder"));

    QNetworkAccessManager network;
    const Durations durations;
    ServerImport import(network, durations);
    import.start(request.server, [&](const ServerImport::Result& result) {
        if (const auto* failure = std::get_if<ImportFailure>(&result))
            return QCoreApplication::exit(print(ImportCommand::failed(*failure)));
    std::unique_ptr<Settings> copy;
    if (request.dryRun) {
        copy = std::make_unique<Settings>(scratch.filePath(QStringLiteral("import.conf")));
        if (stored.isValid())
            copy->setValue(SettingsKey::sources, stored);
    }
    const Keychain keychain(request.dryRun
                                ? std::shared_ptr<KeychainBackend>(std::make_shared<MemoryKeychain>())
                                : std::make_shared<SecretServiceKeychain>());
    SourceStore store(copy ? *copy : user, keychain);
    QCoreApplication::exit(
        print(ImportCommand::imported(request, std::get<ServerCameras>(result), store, keychain)));
});
return QCoreApplication::exec();
} // namespace

} // namespace

int runImport(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("vistrel"));
    QCoreApplication::setApplicationName(QStringLiteral("vistrel"));

    ImportCommand::Request request;
    try {
        request = parse(QCoreApplication::arguments());
    } catch (const UsageError& error) {
        return usageError(error.reason);
    }

    // A running Vistrel keeps the camera list in memory and writes it on every change: the import
    // is its to make, or the two lists would part.
    if (const QString path = SingleInstance::defaultPath(); !path.isEmpty()) {
        const Durations durations;
        const auto handedOver = SingleInstance::handOverImport(
            path, request, ImportCommand::longest(durations) + std::chrono::seconds(10));
        if (handedOver.reached) {
            if (handedOver.outcome)
                return print(*handedOver.outcome);
            write(stderr, QStringLiteral("vistrel --import: the running Vistrel did not answer the import."));
            return 1;
        }
    }
    return importHere(request);
}
