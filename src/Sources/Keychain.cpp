/*
 * Reads and writes secrets through a backend and remembers in m_locked which accounts could not be
 * read because they were locked. get() and requestUnlock() add to that set. When the backend
 * reports a change of its lock or the end of an unlock, recheckLocked() asks about each account
 * again and announces those that have become readable.
 */
#include "Sources/Keychain.h"

#include <QStringDecoder>
#include <QtDebug>

#include <algorithm>

Keychain::Keychain(std::shared_ptr<KeychainBackend> backend, QString service, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_service(std::move(service))
{
    connect(m_backend.get(), &KeychainBackend::lockChanged, this, &Keychain::recheckLocked);
    connect(m_backend.get(), &KeychainBackend::unlockFinished, this, [this] {
        // Cleared before the recheck, so that a listener of unlocked() can ask for another unlock
        // at once.
        m_unlockPending = false;
        recheckLocked();
    });
}

std::optional<QString> Keychain::get(const QString& account) const
{
    const KeychainBackend::Read read = m_backend->copy(m_service, account);
    if (read.status == KeychainBackend::kLocked)
        m_locked.insert(account);
    else
        m_locked.remove(account);
    if (read.status != KeychainBackend::kSuccess || !read.data)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The assignment runs the conversion, so the error is known only after it. Data that is not
    // UTF-8 reads as no value.
    QString text = decoder.decode(*read.data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool Keychain::set(const std::optional<QString>& value, const QString& account) const
{
    if (!value || value->isEmpty()) {
        const int32_t status = m_backend->remove(m_service, account);
        // Removing an item that does not exist counts as done, so clearing a value twice succeeds
        // both times.
        return status == KeychainBackend::kSuccess || status == KeychainBackend::kItemNotFound;
    }
    // An unchanged value is not written again.
    if (get(account) == *value)
        return true;
    const QByteArray data = value->toUtf8();
    int32_t status = m_backend->update(m_service, account, data);
    // Only a missing item is added; any other failure of the update is reported as it is.
    if (status == KeychainBackend::kItemNotFound)
        status = m_backend->add(m_service, account, data, kLabel);
    if (status != KeychainBackend::kSuccess) {
        qWarning("Vistrel: keychain write failed (%d)", static_cast<int>(status));
        return false;
    }
    return true;
}

void Keychain::requestUnlock(const QStringList& accounts) const
{
    if (m_unlockPending)
        return;
    QStringList locked;
    for (const QString& account : accounts) {
        if (!locked.contains(account) && m_backend->find(m_service, account) == KeychainBackend::kLocked)
            locked.append(account);
    }
    if (locked.isEmpty())
        return;
    // Recorded here as well, so that accounts get() has not read yet are also announced once they
    // open.
    for (const QString& account : std::as_const(locked))
        m_locked.insert(account);
    // Set before asking: a backend may report the end before unlock() returns.
    m_unlockPending = true;
    m_backend->unlock(m_service, locked);
}

void Keychain::recheckLocked()
{
    QStringList readable;
    // The accounts are collected first, since removing them here would change the set during its
    // own loop.
    for (const QString& account : std::as_const(m_locked)) {
        if (m_backend->find(m_service, account) != KeychainBackend::kLocked)
            readable.append(account);
    }
    if (readable.isEmpty())
        return;
    // Taken out before the signal, so that a listener reading an account that is locked again can
    // put it back.
    for (const QString& account : std::as_const(readable))
        m_locked.remove(account);
    std::sort(readable.begin(), readable.end());
    emit unlocked(readable);
}
