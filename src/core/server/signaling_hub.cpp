// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/signaling_hub.h"

#include "core/server/receiver_connection.h"
#include "core/server/server_log.h"

void SignalingHub::addReceiver(std::shared_ptr<ReceiverConnection> receiver)
{
    _receivers.push_back(std::move(receiver));
}

void SignalingHub::removeReceiver(const std::shared_ptr<ReceiverConnection> &receiver)
{
    std::erase(_receivers, receiver);
}

std::vector<std::shared_ptr<ReceiverConnection>> SignalingHub::takeReceivers()
{
    return std::exchange(_receivers, {});
}

// Scans receivers in order of connection and returns the first whose room is the very same Room
// object; a null room, such as a failed token or proof lookup, gives none.
std::shared_ptr<ReceiverConnection>
SignalingHub::receiverOf(const std::shared_ptr<Room> &room) const
{
    if (!room)
        return nullptr;
    for (const auto &receiver : _receivers)
        if (receiver->room() == room)
            return receiver;
    return nullptr;
}

bool SignalingHub::revokeSenderTrust(const QString &roomId, const QString &senderId)
{
    // Only the first receiver whose room has this id is asked; if it knows no token for the
    // sender, the answer is false and no later receiver is tried.
    for (const auto &receiver : _receivers) {
        if (receiver->room()->id() != roomId)
            continue;
        const QString token = receiver->tokenOf(senderId);
        if (token.isEmpty())
            return false;
        qCInfo(lcServer) << "Trust of sender" << senderId << "in room" << roomId << "revoked";
        _rooms.revokeTrustToken(token);
        return true;
    }
    return false;
}

void SignalingHub::pairingSettled(const QString &address)
{
    // Decrements the address's count and erases it at zero, so the hash holds only addresses with
    // pairings under way; an unknown address changes nothing.
    if (const auto it = _pendingPairings.find(address);
        it != _pendingPairings.end() && --it.value() <= 0)
        _pendingPairings.erase(it);
}
