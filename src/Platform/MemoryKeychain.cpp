/*
 * Keeps items in a hash and imitates a keyring's lock with one flag, which the reads and
 * storeStatus() obey but update, add and remove do not. Writes are counted before failWritesWith
 * is looked at, so failed ones count too. unlock() merely records the request; finishUnlock()
 * later settles it.
 */
#include "Platform/MemoryKeychain.h"

KeychainBackend::Read MemoryKeychain::copy(const QString& service, const QString& account)
{
    const auto it = items.constFind({service, account});
    // Existence is tested before the lock, so a missing item is kItemNotFound even while locked.
    if (it == items.constEnd())
        return {kItemNotFound, std::nullopt};
    if (m_locked)
        return {kLocked, std::nullopt};
    return {kSuccess, it->data};
}

int32_t MemoryKeychain::find(const QString& service, const QString& account)
{
    if (!items.contains({service, account}))
        return kItemNotFound;
    return m_locked ? kLocked : kSuccess;
}

int32_t MemoryKeychain::update(const QString& service, const QString& account, const QByteArray& data)
{
    ++updates;
    if (failWritesWith)
        return *failWritesWith;
    const auto it = items.find({service, account});
    if (it == items.end())
        return kItemNotFound;
    it->data = data;
    return kSuccess;
}

int32_t MemoryKeychain::add(const QString& service, const QString& account, const QByteArray& data,
                            const QString& label)
{
    ++adds;
    if (failWritesWith)
        return *failWritesWith;
    // Inserting under an existing key replaces both its data and its label.
    items.insert({service, account}, Item{data, label});
    return kSuccess;
}

int32_t MemoryKeychain::remove(const QString& service, const QString& account)
{
    ++removes;
    if (failWritesWith)
        return *failWritesWith;
    return items.remove({service, account}) > 0 ? kSuccess : kItemNotFound;
}

int32_t MemoryKeychain::storeStatus()
{
    if (m_locked)
        return kLocked;
    return failWritesWith.value_or(kSuccess);
}

void MemoryKeychain::unlock(const QString&, const QStringList& accounts) { unlockRequests.append(accounts); }

void MemoryKeychain::setLocked(bool locked)
{
    if (locked == m_locked)
        return;
    m_locked = locked;
    emit lockChanged();
}

void MemoryKeychain::finishUnlock(bool granted)
{
    if (granted)
        setLocked(false);
    // On a grant lockChanged() comes first, so whoever hears this signal already finds the
    // keychain unlocked.
    emit unlockFinished();
}
