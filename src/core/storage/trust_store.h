// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/receiver_trust.h"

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

    // A store that is not open yet: it finds no token and no trusted sender, and ignores
    // writes, as the screens do before their store has opened.
    TrustStore() = default;

    // Opens the process's shared preferences (reading them on the first open in the process).
    // False, with errorString() set, when they cannot be read; opening again tries again.
    bool open();
    bool isOpen() const { return _store != nullptr; }
    QString errorString() const { return _errorString; }

    // The token stored for the endpoint, of either form below.
    std::optional<QString> getToken(const QString &endpoint) const;
    // The whole entry: a token stored as a string is a version-1 entry; a version-2 entry is an
    // object {"token", "version", "fingerprint" (SHA-256 of the receiver's certificate, hex)}
    // under the same endpoint member. Anything else reads as nothing.
    std::optional<ReceiverTrust> getTrust(const QString &endpoint) const;
    // Stores a version-1 entry as the token string, as always; a later version as the object.
    void saveTrust(const QString &endpoint, const ReceiverTrust &trust);
    // The writes change the shared preferences at once; the disk follows in the background, and
    // a failure there is logged and leaves the change in effect for this run (see
    // PreferencesStore).
    void saveToken(const QString &endpoint, const QString &token);
    void removeToken(const QString &endpoint);

    QList<TrustedDevice> getTrustedDevices() const;
    // Adds the sender at the end, replacing any entry with the same token.
    void addTrustedDevice(const QString &token, const QString &name);
    void revokeTrustedDevice(const QString &token);

    // Local time as 2025-03-07T14:05:09.123, with three more digits when the microseconds are
    // not zero (2025-03-07T14:05:09.123456): the form of "pairedAt".
    static QString localTimestamp(std::chrono::system_clock::time_point time);

private:
    void _writeTrustedDevices(const QList<TrustedDevice> &devices);

    std::shared_ptr<PreferencesStore> _store;
    QString _errorString;
};
