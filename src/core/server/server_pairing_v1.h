// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/server/server_pairing.h"

class SignalingHub;

// Pairing version 1 on the server's side: the sender answers a salt with a proof over the PIN,
// and is given a trust token that it presents in the clear when it comes back. What senders
// get unless they ask for version 2.
class ServerPairingV1 : public ServerPairing
{
public:
    ServerPairingV1(SignalingHub &hub, QString address);

    SignalMessage challenge() override;
    Step onMessage(const SignalMessage &message) override;

private:
    SignalingHub &_hub;
    QString _address;
    QString _salt;
};
