#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The item operations the token store needs, on items keyed by (service, account), and the
// keyring's lock. Status codes: 0 success, KeychainBackend::kItemNotFound when no item matches,
// kLocked when the item is there but its keyring is locked, anything else a failure.
// Nothing here ever waits on the user: reads skip what is locked, and unlock() only asks.
class KeychainBackend : public QObject {
    Q_OBJECT
public:
    static constexpr int32_t kSuccess = 0;
    static constexpr int32_t kItemNotFound = -25300;
    static constexpr int32_t kNotAvailable = -25291;
    // Reading the item would need the user to unlock its keyring first.
    static constexpr int32_t kLocked = -25308;

    struct Read {
        int32_t status = kItemNotFound;
        std::optional<QByteArray> data;
    };

    // Never unlocks: an item in a locked keyring reads as kLocked, without data.
    virtual Read copy(const QString& service, const QString& account) = 0;
    // Whether the item can be read, without loading its secret: kSuccess, kLocked, kItemNotFound
    // or a failure.
    virtual int32_t find(const QString& service, const QString& account) = 0;
    virtual int32_t update(const QString& service, const QString& account, const QByteArray& data) = 0;
    virtual int32_t add(const QString& service, const QString& account, const QByteArray& data,
                        const QString& label) = 0;
    virtual int32_t remove(const QString& service, const QString& account) = 0;
    // Whether a new item can be stored without the user: kSuccess; kLocked when storing would
    // first need the user (the keyring new items go to is locked, or there is none yet); or a
    // failure. Asks nothing of the user.
    virtual int32_t storeStatus() = 0;
    // Asks for the locked items of these accounts to be unlocked, which may show the user a
    // prompt, and returns at once; unlockFinished() follows whatever the outcome.
    virtual void unlock(const QString& service, const QStringList& accounts) = 0;

signals:
    // The keyring may have been locked or unlocked, by us or by anyone else.
    void lockChanged();
    // An unlock() has ended: granted, refused or failed.
    void unlockFinished();
};
