// glib's headers use the word "signals", which Qt defines as a macro: include them first.
#include <libsecret/secret.h>

#include "Platform/SecretServiceKeychain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");

// SECRET_SCHEMA_NONE makes the schema name part of each match, so changing the name would leave
// items stored under the old one unfound. The attribute list ends at the null name.
const SecretSchema* schema()
{
    static const SecretSchema s = {
        "app.vistrel.Vistrel.Token",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// Owns a GHashTable of attributes for one (service, account) pair.
struct Attributes {
    Attributes(const QString& service, const QString& account)
        : serviceUTF8(service.toUtf8())
        , accountUTF8(account.toUtf8())
        , table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        // The table is made without destroy functions, so it frees neither the literal keys nor
        // the values. The casts only satisfy the signature.
        g_hash_table_insert(table, const_cast<char*>("service"), serviceUTF8.data());
        g_hash_table_insert(table, const_cast<char*>("account"), accountUTF8.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    // A copy would release the same table twice.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    // The table points into these two buffers, so they must live as long as it does and stay
    // unmodified.
    QByteArray serviceUTF8;
    QByteArray accountUTF8;
    GHashTable* table;
};

// Owns the list and one reference to each item in it. An empty list is a null pointer, which the
// free function accepts. It is handed on by reference, since a copy would release the same items
// twice.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Takes ownership of `error` and folds every cause into one status. Null is accepted, which
// storeStatus() relies on when it gets neither a service nor an error.
int32_t failure(GError* error)
{
    g_clear_error(&error);
    return KeychainBackend::kNotAvailable;
}

// Searches without ever unlocking: items of a locked keyring come back locked, without secrets.
int32_t search(const QString& service, const QString& account, SecretSearchFlags flags, ItemList& found)
{
    Attributes attributes(service, account);
    GError* error = nullptr;
    found.items = secret_service_search_sync(nullptr, schema(), attributes.table, flags, nullptr, &error);
    if (error)
        return failure(error);
    // Success therefore promises at least one item, which firstItem() depends on.
    return found.items ? KeychainBackend::kSuccess : KeychainBackend::kItemNotFound;
}

// Call this only after a successful search(). The pointer is borrowed from the list and ends with
// it.
SecretItem* firstItem(const ItemList& found) { return static_cast<SecretItem*>(found.items->data); }

} // namespace

SecretServiceKeychain::SecretServiceKeychain()
{
    // libsecret does the item work, while this separate Qt connection listens for keyring changes.
    // Without a session bus the subscription is skipped and no lockChanged() comes from here.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.connect(kBusName, kServicePath, kServiceInterface, QStringLiteral("CollectionChanged"), this,
                    SLOT(collectionChanged()));
}

KeychainBackend::Read SecretServiceKeychain::copy(const QString& service, const QString& account)
{
    ItemList found;
    const int32_t status = search(service, account, SECRET_SEARCH_LOAD_SECRETS, found);
    if (status != kSuccess)
        return {status, std::nullopt};
    SecretItem* item = firstItem(found);
    // The lock is tested before the secret is fetched, because a locked item has none loaded and
    // would otherwise pass for a success without data.
    if (secret_item_get_locked(item))
        return {kLocked, std::nullopt};
    SecretValue* value = secret_item_get_secret(item);
    // An unlocked item can still come without a secret, so callers must check `data` as well as
    // the status.
    if (!value)
        return {kSuccess, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to `value` and must be copied before it is released. Passing the length
    // keeps secrets that contain zero bytes whole.
    QByteArray data(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return {kSuccess, data};
}

int32_t SecretServiceKeychain::find(const QString& service, const QString& account)
{
    ItemList found;
    const int32_t status = search(service, account, SECRET_SEARCH_NONE, found);
    if (status != kSuccess)
        return status;
    return secret_item_get_locked(firstItem(found)) ? kLocked : kSuccess;
}

int32_t SecretServiceKeychain::update(const QString& service, const QString& account, const QByteArray& data)
{
    Attributes attributes(service, account);
    GError* error = nullptr;
    ItemList found;
    // ALL fetches each item with these attributes, so duplicates get the new secret too and a
    // later read cannot pick a stale one. UNLOCK, which search() is not given, has locked matches
    // unlocked first.
    found.items = secret_service_search_sync(
        nullptr, schema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error);
    if (error)
        return failure(error);
    if (!found.items)
        return kItemNotFound;
    for (GList* node = found.items; node; node = node->next) {
        SecretValue* value = secret_value_new(data.constData(), data.size(), "text/plain");
        secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), value, nullptr, &error);
        secret_value_unref(value);
        // Leaving at the first error keeps `error` null for each call, as GLib requires. Items
        // earlier in the list have already been changed by then.
        if (error)
            return failure(error);
    }
    return kSuccess;
}

int32_t SecretServiceKeychain::add(const QString& service, const QString& account, const QByteArray& data,
                                   const QString& label)
{
    Attributes attributes(service, account);
    GError* error = nullptr;
    SecretValue* value = secret_value_new(data.constData(), data.size(), "text/plain");
    const QByteArray labelUTF8 = label.toUtf8();
    // An item with the same attributes in the default collection is overwritten rather than
    // duplicated.
    secret_service_store_sync(nullptr, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                              labelUTF8.constData(), value, nullptr, &error);
    secret_value_unref(value);
    return error ? failure(error) : kSuccess;
}

int32_t SecretServiceKeychain::remove(const QString& service, const QString& account)
{
    Attributes attributes(service, account);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attributes.table, nullptr, &error);
    // Deleting nothing is no error to libsecret, so the two outcomes need separate tests.
    if (error)
        return failure(error);
    return removed ? kSuccess : kItemNotFound;
}

int32_t SecretServiceKeychain::storeStatus()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error || !service)
        return failure(error);
    // New items go to the keyring the "default" alias names; without one, storing would first
    // ask the user to make one.
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error);
    // Released before the error test so that none of the returns below has to do it.
    g_object_unref(service);
    if (error)
        return failure(error);
    if (!collection)
        return kLocked;
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    return locked ? kLocked : kSuccess;
}

void SecretServiceKeychain::unlock(const QString& service, const QStringList& accounts)
{
    // One request at a time; whoever asks meanwhile hears the end of the open one.
    if (m_unlocking)
        return;
    // From here each path has to reach endUnlock(), or the flag stays set and later requests are
    // ignored.
    m_unlocking = true;
    QList<QDBusObjectPath> locked;
    for (const QString& account : accounts) {
        ItemList found;
        // An account that cannot be searched or has no item is passed over, so the others are
        // still asked for.
        if (search(service, account, SECRET_SEARCH_ALL, found) != kSuccess)
            continue;
        for (GList* node = found.items; node; node = node->next) {
            if (secret_item_get_locked(static_cast<SecretItem*>(node->data)))
                locked.append(QDBusObjectPath(
                    QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(node->data)))));
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (locked.isEmpty() || !bus.isConnected()) {
        // Queued so that unlockFinished() arrives after unlock() has returned, as it does when the
        // service is really asked.
        QMetaObject::invokeMethod(this, &SecretServiceKeychain::endUnlock, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBusName, kServicePath, kServiceInterface, QStringLiteral("Unlock"));
    call << QVariant::fromValue(locked);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // The reply carries the paths unlocked at once and then the path of a prompt. An error
        // leaves the prompt path empty, which ends the request like "/" does.
        const QDBusPendingReply<QList<QDBusObjectPath>, QDBusObjectPath> reply = *finished;
        const QString prompt = reply.isError() ? QString() : reply.argumentAt<1>().path();
        // "/" means nothing needed the user: it is unlocked already, or it cannot be.
        if (prompt.isEmpty() || prompt == u'/')
            return endUnlock();
        showPrompt(prompt);
    });
}

void SecretServiceKeychain::showPrompt(const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A non-empty m_prompt marks the prompt as open; promptCompleted() clears it.
    m_prompt = path;
    // Subscribing before the Prompt call means that even an immediate Completed is not missed.
    bus.connect(kBusName, path, kPromptInterface, QStringLiteral("Completed"), this, SLOT(promptCompleted()));
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBusName, path, kPromptInterface, QStringLiteral("Prompt"));
    call << QString(); // no parent window to attach the prompt to
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, path](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // A successful reply only says that the prompt was started; its end comes with
                // Completed. Comparing the path keeps a late error of an earlier prompt from
                // ending a newer one.
                if (finished->isError() && m_prompt == path)
                    promptCompleted();
            });
}

void SecretServiceKeychain::promptCompleted()
{
    // Both the signal and a failed call lead here, and whichever comes second finds the path empty
    // and stops, so one prompt ends one request. Whether the user agreed is not passed on; callers
    // have to read the lock state again.
    if (m_prompt.isEmpty())
        return;
    // Needs the path, so it must come before the clear below.
    QDBusConnection::sessionBus().disconnect(kBusName, m_prompt, kPromptInterface,
                                             QStringLiteral("Completed"), this, SLOT(promptCompleted()));
    m_prompt.clear();
    endUnlock();
}

void SecretServiceKeychain::collectionChanged() { emit lockChanged(); }

void SecretServiceKeychain::endUnlock()
{
    // Reset before the signal, so that a slot calling unlock() from unlockFinished() starts a new
    // request instead of being turned away.
    m_unlocking = false;
    emit unlockFinished();
}
