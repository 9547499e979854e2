#pragma once

#include "Sources/Keychain.h"

#include <QHash>
#include <QPair>

// A keychain held in memory: the probe's throw-away token store and the tests' backend.
// Counts writes so tests can tell an update from a delete-and-add.
class MemoryKeychain final : public KeychainBackend {
public:
    struct Item {
        QByteArray data;
        QString label;
    };

    Read copy(const QString& service, const QString& account) override;
    int32_t update(const QString& service, const QString& account, const QByteArray& data) override;
    int32_t add(const QString& service, const QString& account, const QByteArray& data,
                const QString& label) override;
    int32_t remove(const QString& service, const QString& account) override;

    QHash<QPair<QString, QString>, Item> items;
    int updates = 0;
    int adds = 0;
    int removes = 0;
    // When set, every write returns this status instead of succeeding.
    std::optional<int32_t> failWritesWith;
};
