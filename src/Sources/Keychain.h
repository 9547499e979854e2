#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The four item operations the token store needs, on items keyed by (service, account).
// Status codes: 0 success, KeychainBackend::kItemNotFound when no item matches, anything else a failure.
class KeychainBackend {
public:
    static constexpr int32_t kSuccess = 0;
    static constexpr int32_t kItemNotFound = -25300;
    static constexpr int32_t kNotAvailable = -25291;

    struct Read {
        int32_t status = kItemNotFound;
        std::optional<QByteArray> data;
    };

    virtual ~KeychainBackend() = default;
    virtual Read copy(const QString& service, const QString& account) = 0;
    virtual int32_t update(const QString& service, const QString& account, const QByteArray& data) = 0;
    virtual int32_t add(const QString& service, const QString& account, const QByteArray& data,
                        const QString& label) = 0;
    virtual int32_t remove(const QString& service, const QString& account) = 0;
};

// Per-camera secrets (tokens), one item per account, never in the settings file.
// Main thread only; keeps no state beyond its backend.
class Keychain {
public:
    static inline const QString kService = QStringLiteral("app.vistrel.Vistrel");
    static inline const QString kLabel = QStringLiteral("Vistrel camera token");

    explicit Keychain(std::shared_ptr<KeychainBackend> backend, QString service = kService);

    // The user's keychain (the Secret Service).
    static Keychain& shared();

    // The token of an account, or none when missing, unreadable or not UTF-8.
    std::optional<QString> get(const QString& account) const;
    // Stores a token; an absent or empty value deletes it. Callers may ignore the result.
    bool set(const std::optional<QString>& value, const QString& account) const;

    KeychainBackend& backend() const { return *m_backend; }

private:
    std::shared_ptr<KeychainBackend> m_backend;
    QString m_service;
};
