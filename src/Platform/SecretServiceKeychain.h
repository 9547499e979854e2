#pragma once

#include "Sources/Keychain.h"

// The token store's backend on the freedesktop Secret Service (gnome-keyring, KWallet) through
// libsecret. Without a reachable, unlocked service every call fails with kNotAvailable.
// Calls block briefly on D-Bus; main thread.
class SecretServiceKeychain final : public KeychainBackend {
public:
    Read copy(const QString& service, const QString& account) override;
    int32_t update(const QString& service, const QString& account, const QByteArray& data) override;
    int32_t add(const QString& service, const QString& account, const QByteArray& data,
                const QString& label) override;
    int32_t remove(const QString& service, const QString& account) override;
};
