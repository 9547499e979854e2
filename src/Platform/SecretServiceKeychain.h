#pragma once

#include "Platform/KeychainBackend.h"

// The token store's backend on the freedesktop Secret Service (gnome-keyring, KWallet): items
// through libsecret, unlock requests and the watch on the keyring's lock through Qt D-Bus, so
// that a prompt is answered while the event loop runs. Without a reachable service every call
// fails with kNotAvailable. Item calls block briefly on D-Bus, never on the user; main thread.
class SecretServiceKeychain final : public KeychainBackend {
    Q_OBJECT
public:
    SecretServiceKeychain();

    Read copy(const QString& service, const QString& account) override;
    int32_t find(const QString& service, const QString& account) override;
    int32_t update(const QString& service, const QString& account, const QByteArray& data) override;
    int32_t add(const QString& service, const QString& account, const QByteArray& data,
                const QString& label) override;
    int32_t remove(const QString& service, const QString& account) override;
    int32_t storeStatus() override;
    void unlock(const QString& service, const QStringList& accounts) override;

private slots:
    // Called by Qt D-Bus, which subscribes to bus signals only by slot name.
    void collectionChanged();
    void promptCompleted();

private:
    void showPrompt(const QString& path);
    void endUnlock();

    // The path of the prompt we wait on; empty when none is open.
    QString m_prompt;
    bool m_unlocking = false;
};
