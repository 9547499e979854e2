// glib's headers use the word "signals", which Qt defines as a macro: include them first.
#include <libsecret/secret.h>

#include "Platform/SecretServiceKeychain.h"

namespace {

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
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Owns a GHashTable of attributes for one (service, account) pair.
struct Attributes {
    Attributes(const QString& service, const QString& account)
        : serviceUtf8(service.toUtf8())
        , accountUtf8(account.toUtf8())
        , table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char*>("service"), serviceUtf8.data());
        g_hash_table_insert(table, const_cast<char*>("account"), accountUtf8.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    QByteArray serviceUtf8;
    QByteArray accountUtf8;
    GHashTable* table;
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

int32_t failure(GError* error)
{
    g_clear_error(&error);
    return KeychainBackend::kNotAvailable;
}

} // namespace

KeychainBackend::Read SecretServiceKeychain::copy(const QString& service, const QString& account)
{
    Attributes attributes(service, account);
    GError* error = nullptr;
    ItemList found;
    found.items = secret_service_search_sync(
        nullptr, schema(), attributes.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    if (error)
        return {failure(error), std::nullopt};
    if (!found.items)
        return {kItemNotFound, std::nullopt};
    SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(found.items->data));
    if (!value)
        return {kSuccess, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray data(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return {kSuccess, data};
}

int32_t SecretServiceKeychain::update(const QString& service, const QString& account, const QByteArray& data)
{
    Attributes attributes(service, account);
    GError* error = nullptr;
    ItemList found;
    found.items = secret_service_search_sync(nullptr, schema(), attributes.table,
                                             static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                             nullptr, &error);
    if (error)
        return failure(error);
    if (!found.items)
        return kItemNotFound;
    for (GList* node = found.items; node; node = node->next) {
        SecretValue* value = secret_value_new(data.constData(), data.size(), "text/plain");
        secret_item_set_secret_sync(static_cast<SecretItem*>(node->data), value, nullptr, &error);
        secret_value_unref(value);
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
    const QByteArray labelUtf8 = label.toUtf8();
    secret_service_store_sync(nullptr, schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                              labelUtf8.constData(), value, nullptr, &error);
    secret_value_unref(value);
    return error ? failure(error) : kSuccess;
}

int32_t SecretServiceKeychain::remove(const QString& service, const QString& account)
{
    Attributes attributes(service, account);
    GError* error = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attributes.table, nullptr, &error);
    if (error)
        return failure(error);
    return removed ? kSuccess : kItemNotFound;
}
