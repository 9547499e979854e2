#include "Sources/Keychain.h"

#include "Platform/SecretServiceKeychain.h"

#include <QStringDecoder>
#include <QtDebug>

Keychain::Keychain(std::shared_ptr<KeychainBackend> backend, QString service)
    : m_backend(std::move(backend))
    , m_service(std::move(service))
{
}

Keychain& Keychain::shared()
{
    static Keychain* instance = new Keychain(std::make_shared<SecretServiceKeychain>());
    return *instance;
}

std::optional<QString> Keychain::get(const QString& account) const
{
    const KeychainBackend::Read read = m_backend->copy(m_service, account);
    if (read.status != KeychainBackend::kSuccess || !read.data)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*read.data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool Keychain::set(const std::optional<QString>& value, const QString& account) const
{
    if (!value || value->isEmpty()) {
        const int32_t status = m_backend->remove(m_service, account);
        return status == KeychainBackend::kSuccess || status == KeychainBackend::kItemNotFound;
    }
    if (get(account) == *value)
        return true;
    const QByteArray data = value->toUtf8();
    int32_t status = m_backend->update(m_service, account, data);
    if (status == KeychainBackend::kItemNotFound)
        status = m_backend->add(m_service, account, data, kLabel);
    if (status != KeychainBackend::kSuccess) {
        qWarning("Vistrel: keychain write failed (%d)", static_cast<int>(status));
        return false;
    }
    return true;
}
