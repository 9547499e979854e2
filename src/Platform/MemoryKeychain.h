#pragma once

#include "Platform/KeychainBackend.h"

#include <QHash>
#include <QPair>

// A keychain held in memory: the probe's throw-away token store and the tests' backend.
// Counts writes so tests can tell an update from a delete-and-add. It can be locked like a
// keyring: reads then find items without their data, and unlock requests stay open (as a
// prompt the user has not answered) until finishUnlock().
class MemoryKeychain final : public KeychainBackend {
    Q_OBJECT
public:
    struct Item {
        QByteArray data;
        QString label;
    };

    Read copy(const QString& service, const QString& account) override;
    int32_t find(const QString& service, const QString& account) override;
    int32_t update(const QString& service, const QString& account, const QByteArray& data) override;
    int32_t add(const QString& service, const QString& account, const QByteArray& data,
                const QString& label) override;
    int32_t remove(const QString& service, const QString& account) override;
    int32_t storeStatus() override;
    void unlock(const QString& service, const QStringList& accounts) override;

    bool locked() const { return m_locked; }
    // Locks or unlocks at once, as the user might in their keyring tool.
    void setLocked(bool locked);
    // Ends the open unlock request; granted unlocks the keychain.
    void finishUnlock(bool granted);

    QHash<QPair<QString, QString>, Item> items;
    int updates = 0;
    int adds = 0;
    int removes = 0;
    // The accounts of every unlock request, in order.
    QList<QStringList> unlockRequests;
    // When set, every write returns this status instead of succeeding.
    std::optional<int32_t> failWritesWith;

private:
    bool m_locked = false;
};
