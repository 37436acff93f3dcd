// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/server/rate_limiter.h"
#include "core/server/server_pairing.h"

#include <QByteArray>
#include <memory>
#include <vector>

class SignalingHub;
class Spake2;

// Pairing version 2 on the server's side: a SPAKE2 run over each room's PIN that the sender must
// confirm before it is admitted, and trust tokens that are proved, never shown. The connection's
// certificate fingerprint enters both, so a sender that reached us through someone else's TLS
// (a host in between) fails like a wrong PIN.
//
// Answering a share lets the sender test its PIN offline against our confirmation, so the answer
// counts as a failed guess from that moment; the sender's confirmation, if it proves the PIN,
// takes it back.
class ServerPairingV2 : public ServerPairing
{
public:
    // Where the sender connects from and what it declared in its URL. `fingerprint`: of the
    // certificate this connection was served with, empty on a plain or unbound one. `unbound`:
    // the sender asked for "bind=none" (the browser page); no token logins then.
    struct Peer
    {
        QString address;
        QString name;
        QByteArray fingerprint;
        bool unbound = false;
    };

    ServerPairingV2(SignalingHub &hub, Peer peer);
    ~ServerPairingV2() override;

    SignalMessage challenge() override;
    Step onMessage(const SignalMessage &message) override;
    void abandon() override { _settleGuess(false); }

private:
    // One SPAKE2 run per room with a receiver, after the sender's share.
    struct PinRun
    {
        std::shared_ptr<ReceiverConnection> receiver;
        std::unique_ptr<Spake2> spake;
        quint64 pinGeneration = 0; // of the room's PIN the run was made with
    };

    Step _answerShare(const SignalMessage &message);
    Step _checkConfirmation(const SignalMessage &message);
    Step _checkTokenProof(const SignalMessage &message);
    // The sender's one guess of this connection is over: the failure recorded when its share was
    // answered stays, unless the guess was confirmed.
    void _settleGuess(bool confirmed);

    SignalingHub &_hub;
    Peer _peer;
    QString _nonce; // sent in the challenge
    std::vector<PinRun> _pinRuns;
    bool _guessPending = false; // a share answered, its confirmation not yet judged
    // The failure recorded when the share was answered, taken back if the guess proves right.
    RateLimiter::Ticket _guessFailure = 0;
};
