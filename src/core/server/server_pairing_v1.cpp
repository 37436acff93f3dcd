// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/server_pairing_v1.h"

#include "core/protocol/pin_proof.h"
#include "core/server/receiver_connection.h"
#include "core/server/server_log.h"
#include "core/server/signaling_hub.h"

using glimmora::Json;

ServerPairingV1::ServerPairingV1(SignalingHub &hub, QString address)
    : _hub(hub), _address(std::move(address)), _salt(PinProof::generateSalt())
{}

SignalMessage ServerPairingV1::challenge()
{
    return SignalMessage(MessageType::Challenge, {.payload = Json{{"salt", _salt.toStdString()}}});
}

ServerPairing::Step ServerPairingV1::onMessage(const SignalMessage &message)
{
    switch (message.messageType()) {
    case MessageType::Trust: {
        // A token that is not text counts as no token.
        const auto presented = message.payloadText("token");
        if (!presented)
            return Step::refuse(QStringLiteral("bad-token"));
        auto receiver = _hub.receiverOf(_hub.rooms().findByTrustToken(*presented));
        if (!receiver)
            return Step::refuse(QStringLiteral("bad-token"));
        return Step::admit(std::move(receiver), *presented);
    }
    case MessageType::Auth: {
        // Checked again here, not only when the connection opened: many connections opened at
        // once would otherwise each get a guess, far beyond the limit.
        if (!_hub.rateLimiter().isAllowed(_address))
            return Step::refuse(QStringLiteral("rate-limited"));
        std::shared_ptr<ReceiverConnection> receiver;
        if (const auto proof = message.payloadText("proof"))
            receiver = _hub.receiverOf(_hub.rooms().findByProof(_salt, *proof));
        if (!receiver) {
            _hub.rateLimiter().recordFailure(_address);
            qCInfo(lcServer) << "Wrong PIN proof from" << _address;
            return Step::refuse(QStringLiteral("bad-pin"));
        }
        const QString token = _hub.rooms().issueTrustToken(receiver->room());
        return Step::admit(std::move(receiver), token, Json{{"token", token.toStdString()}});
    }
    default:
        return Step::refuse();
    }
}
