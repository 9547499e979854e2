#pragma once

#include "Platform/KeychainBackend.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Per-camera secrets (tokens), one item per account, never in the settings file.
// Reading never unlocks the keyring: a token in a locked keyring reads as none. Once the
// keyring is unlocked, by requestUnlock() or by the user elsewhere, unlocked() names the
// accounts that were read while locked, so their cameras can start again. Main thread only.
class Keychain : public QObject {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("app.vistrel.Vistrel");
    static inline const QString kLabel = QStringLiteral("Vistrel camera token");

    explicit Keychain(std::shared_ptr<KeychainBackend> backend, QString service = kService,
                      QObject* parent = nullptr);

    // The token of an account, or none when missing, locked, unreadable or not UTF-8.
    std::optional<QString> get(const QString& account) const;
    // Stores a token; an absent or empty value deletes it. Callers may ignore the result.
    bool set(const std::optional<QString>& value, const QString& account) const;

    // Asks once, without waiting, to unlock the tokens of those accounts that are locked.
    // Does nothing when none is, or while an earlier request is still open.
    void requestUnlock(const QStringList& accounts) const;
    bool unlockPending() const { return m_unlockPending; }

    KeychainBackend& backend() const { return *m_backend; }

signals:
    // Accounts whose token was locked when last looked at and can now be read.
    void unlocked(const QStringList& accounts);

private:
    // Announces the accounts read while locked that can now be read.
    void recheckLocked();

    std::shared_ptr<KeychainBackend> m_backend;
    QString m_service;
    // What reads and requests have seen, not what the store holds: const operations keep it.
    mutable QSet<QString> m_locked;
    mutable bool m_unlockPending = false;
};
