#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class PreferencesStore;

// The pairing state that survives a restart, as two JSON texts in the user's preferences:
// on a sender, the trust token each receiver issued, by the receiver's endpoint text; on a
// receiver, the senders that paired with it. Every TrustStore of a process works on the same
// shared preferences, so a value written through one is read at once through any other.
//
// Unreadable stored values never raise an error on reading: they read as no token and as an
// empty list; writes replace them (except removeToken, which leaves them alone).
class TrustStore
{
public:
    static constexpr const char *senderTokensKey = "mirabolt_sender_trust_tokens";
    static constexpr const char *trustedSendersKey = "mirabolt_receiver_trusted_senders";

    // One trusted sender as stored: its members in stored order, normally "token", "name" and
    // "pairedAt".
    struct TrustedDevice
    {
        QList<std::pair<QString, QString>> members;

        std::optional<QString> value(QStringView key) const;
        bool operator==(const TrustedDevice &) const = default;
    };

    // Null, with `error` set, when the preferences cannot be read.
    static std::unique_ptr<TrustStore> create(QString *error = nullptr);
    explicit TrustStore(std::shared_ptr<PreferencesStore> store);

    std::optional<QString> getToken(const QString &endpoint) const;
    // Writes return false when the preferences file could not be written; the change is kept in
    // memory for this run all the same.
    bool saveToken(const QString &endpoint, const QString &token);
    void removeToken(const QString &endpoint);

    QList<TrustedDevice> getTrustedDevices() const;
    // Adds the sender at the end, replacing any entry with the same token.
    bool addTrustedDevice(const QString &token, const QString &name);
    bool revokeTrustedDevice(const QString &token);

    // Local time as 2025-03-07T14:05:09.123, with three more digits when the microseconds are
    // not zero (2025-03-07T14:05:09.123456): the form of "pairedAt".
    static QString localTimestamp(std::chrono::system_clock::time_point time);

private:
    bool _writeTrustedDevices(const QList<TrustedDevice> &devices);

    std::shared_ptr<PreferencesStore> _store;
};
