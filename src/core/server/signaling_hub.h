// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/server/rate_limiter.h"
#include "core/server/room_manager.h"

#include <QHash>
#include <QString>
#include <chrono>
#include <memory>
#include <vector>

class ReceiverConnection;

// What the connections of one signaling server share: the rooms and their trust tokens, the
// receivers' connections (one per room, in order of connection), the count of failed guesses per
// address, and the version-2 pairings that each address holds answered and unconfirmed.
class SignalingHub
{
public:
    explicit SignalingHub(std::chrono::milliseconds authDeadline) : _authDeadline(authDeadline) {}

    RoomManager &rooms() { return _rooms; }
    const RoomManager &rooms() const { return _rooms; }
    RateLimiter &rateLimiter() { return _rateLimiter; }
    // How long a sender has for each step of its pairing.
    std::chrono::milliseconds authDeadline() const { return _authDeadline; }

    const std::vector<std::shared_ptr<ReceiverConnection>> &receivers() const { return _receivers; }
    void addReceiver(std::shared_ptr<ReceiverConnection> receiver);
    void removeReceiver(const std::shared_ptr<ReceiverConnection> &receiver);
    // Every receiver, leaving none behind (the server stops).
    std::vector<std::shared_ptr<ReceiverConnection>> takeReceivers();
    // The connection of the receiver whose room this is; none for no room or a room whose
    // receiver has gone.
    std::shared_ptr<ReceiverConnection> receiverOf(const std::shared_ptr<Room> &room) const;

    // Stops the token that admitted `senderId` of room `roomId` from admitting anyone again.
    bool revokeSenderTrust(const QString &roomId, const QString &senderId);

    // Version-2 pairings answered and not yet confirmed, by address (see
    // SignalingServer::maxPendingPairings).
    int pendingPairings(const QString &address) const { return _pendingPairings.value(address); }
    void pairingAnswered(const QString &address) { ++_pendingPairings[address]; }
    void pairingSettled(const QString &address);
    void forgetPendingPairings() { _pendingPairings.clear(); }

private:
    std::chrono::milliseconds _authDeadline;
    RoomManager _rooms;
    RateLimiter _rateLimiter;
    std::vector<std::shared_ptr<ReceiverConnection>> _receivers;
    QHash<QString, int> _pendingPairings;
};
