// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/json.h"
#include "core/protocol/signal_message.h"

#include <QString>
#include <memory>
#include <optional>

class ReceiverConnection;

// How a sender proves itself before it may join a room: the challenge it is sent when it
// connects, then what each of its messages leads to, until it is admitted or refused. One object
// per sender connection: ServerPairingV1 (the PIN proof, what browsers spoke first) or
// ServerPairingV2 (SPAKE2 over the PIN, tokens proved by challenge and response). It judges;
// SenderConnection does what the verdict says.
class ServerPairing
{
public:
    struct Step
    {
        enum class Outcome { Wait, Admit, Refuse };
        Outcome outcome = Outcome::Refuse;
        // Wait: sent to the sender, whose deadline starts again.
        std::optional<SignalMessage> reply;
        // Refuse: the reason the sender is told; empty closes it without a word.
        QString reason;
        // Admit: the receiver whose room the sender joins, the trust token that stands for the
        // sender from now on, and what "paired" carries.
        std::shared_ptr<ReceiverConnection> receiver;
        QString admittedWith;
        std::optional<glimmora::Json> pairedPayload;

        static Step wait(SignalMessage reply)
        {
            return {.outcome = Outcome::Wait, .reply = std::move(reply)};
        }
        static Step refuse(QString reason = {})
        {
            return {.outcome = Outcome::Refuse, .reason = std::move(reason)};
        }
        static Step admit(std::shared_ptr<ReceiverConnection> receiver, QString admittedWith,
                          std::optional<glimmora::Json> pairedPayload = std::nullopt)
        {
            return {.outcome = Outcome::Admit,
                    .receiver = std::move(receiver),
                    .admittedWith = std::move(admittedWith),
                    .pairedPayload = std::move(pairedPayload)};
        }
    };

    virtual ~ServerPairing() = default;

    // The first message of the connection.
    virtual SignalMessage challenge() = 0;
    // What the sender's next message leads to.
    virtual Step onMessage(const SignalMessage &message) = 0;
    // The connection ends before the pairing admitted it (gone, refused or out of time).
    virtual void abandon() {}
};
