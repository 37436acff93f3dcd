// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/server_pairing_v2.h"

#include "core/protocol/pairing_v2.h"
#include "core/protocol/spake2.h"
#include "core/server/receiver_connection.h"
#include "core/server/server_log.h"
#include "core/server/signaling_hub.h"
#include "core/server/signaling_server.h"

using glimmora::Json;

namespace {

// A hex text of exactly `bytes` bytes, or empty.
QByteArray hexBytes(const std::optional<QString> &text, int bytes)
{
    if (!text || text->size() != 2 * bytes)
        return {};
    for (const QChar c : *text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return {};
    return QByteArray::fromHex(text->toLatin1());
}

std::string hex(const QByteArray &bytes)
{
    return bytes.toHex().toStdString();
}

} // namespace

ServerPairingV2::ServerPairingV2(SignalingHub &hub, Peer peer)
    : _hub(hub), _peer(std::move(peer)), _nonce(PairingV2::generateNonce())
{}

ServerPairingV2::~ServerPairingV2() = default;

SignalMessage ServerPairingV2::challenge()
{
    return SignalMessage(
        MessageType::Challenge,
        {.payload = Json{{"version", PairingV2::version}, {"nonce", _nonce.toStdString()}}});
}

ServerPairing::Step ServerPairingV2::onMessage(const SignalMessage &message)
{
    const MessageType type = message.messageType();
    if (_guessPending) {
        if (type == MessageType::Confirm)
            return _checkConfirmation(message);
        _settleGuess(false);
        return Step::refuse(QStringLiteral("bad-pin"));
    }
    switch (type) {
    case MessageType::Pake:
        return _answerShare(message);
    case MessageType::Trust:
        return _checkTokenProof(message);
    case MessageType::Auth:
        // A PIN proof needs a salt, which this connection never got: a wrong PIN by definition.
        _hub.rateLimiter().recordFailure(_peer.address);
        return Step::refuse(QStringLiteral("bad-pin"));
    default:
        return Step::refuse();
    }
}

ServerPairing::Step ServerPairingV2::_answerShare(const SignalMessage &message)
{
    if (!_hub.rateLimiter().isAllowed(_peer.address))
        return Step::refuse(QStringLiteral("rate-limited"));
    if (_hub.pendingPairings(_peer.address) >= SignalingServer::maxPendingPairings) {
        qCInfo(lcServer) << "Too many pairings under way from" << _peer.address;
        return Step::refuse(QStringLiteral("rate-limited"));
    }
    const QByteArray share = hexBytes(message.payloadText("share"), 65);
    std::vector<PinRun> runs;
    Json shares = Json::array();
    for (const auto &receiver : _hub.receivers()) {
        auto spake = std::make_unique<Spake2>(
            Spake2::Role::B, receiver->pinScalar(), PairingV2::senderIdentity(_peer.name),
            PairingV2::receiverIdentity(_peer.fingerprint), PairingV2::associatedData(_nonce));
        if (!spake->finish(share)) {
            qCInfo(lcServer) << "Unusable pairing share from" << _peer.address;
            _hub.rateLimiter().recordFailure(_peer.address);
            return Step::refuse(QStringLiteral("bad-pin"));
        }
        shares.push_back(
            Json{{"share", hex(spake->share())}, {"confirm", hex(spake->confirmation())}});
        runs.push_back({receiver, std::move(spake), receiver->room()->pinGeneration()});
    }
    // The answer lets the sender test its PIN offline, against our confirmation: it is a failure
    // from this moment, taken back only when the sender's confirmation proves the PIN right.
    // Counted later (at the confirmation, the close or the deadline), many connections could
    // each have an answer before the first failure is counted.
    _pinRuns = std::move(runs);
    _guessPending = true;
    _guessFailure = _hub.rateLimiter().recordFailure(_peer.address);
    _hub.pairingAnswered(_peer.address);
    // The confirmation is due within the same time as the first answer.
    return Step::wait(SignalMessage(MessageType::Pake, {.payload = Json{{"shares", shares}}}));
}

ServerPairing::Step ServerPairingV2::_checkConfirmation(const SignalMessage &message)
{
    const QByteArray confirm = hexBytes(message.payloadText("confirm"), 32);
    const auto runs = std::exchange(_pinRuns, {});
    for (const auto &run : runs) {
        // A run answered under a PIN that the receiver has replaced since proves nothing now:
        // whoever asked for a new PIN wants the old one to admit no one.
        if (run.pinGeneration != run.receiver->room()->pinGeneration())
            continue;
        if (!run.spake->verifyPeerConfirmation(confirm))
            continue;
        _settleGuess(true);
        auto receiver = _hub.receiverOf(run.receiver->room());
        if (!receiver)
            return Step::refuse(QStringLiteral("receiver-gone"));
        // Both ends derive the token from the run's key; it is registered, never sent. Not for
        // an unbound run: the token could only be proved without our certificate, which a host
        // in between could relay, so such logins are refused and the token would serve no one.
        const QString token = PairingV2::tokenFromKey(run.spake->sharedKey(), _nonce);
        if (!_peer.unbound)
            _hub.rooms().addProvedTrustToken(receiver->room(), token);
        return Step::admit(std::move(receiver), token);
    }
    qCInfo(lcServer) << "Wrong PIN (pairing confirmation) from" << _peer.address;
    _settleGuess(false);
    return Step::refuse(QStringLiteral("bad-pin"));
}

ServerPairing::Step ServerPairingV2::_checkTokenProof(const SignalMessage &message)
{
    // A proof made without our certificate's fingerprint could have been relayed to us by a
    // host in between that holds a certificate of its own: no token admits on such a connection.
    if (_peer.unbound)
        return Step::refuse(QStringLiteral("bad-token"));
    const auto senderNonce = message.payloadText("nonce");
    const auto proof = message.payloadText("proof");
    std::shared_ptr<ReceiverConnection> receiver;
    QString token;
    if (senderNonce && proof && !senderNonce->isEmpty() && senderNonce->size() <= 128) {
        const auto found = _hub.rooms().findByTokenProof([&](const QString &candidate) {
            return PairingV2::sameText(PairingV2::tokenProof(PairingV2::Side::Sender, candidate,
                                                             _nonce, *senderNonce, _peer.name,
                                                             _peer.fingerprint),
                                       *proof);
        });
        receiver = _hub.receiverOf(found.first);
        token = found.second;
    }
    if (!receiver)
        return Step::refuse(QStringLiteral("bad-token"));
    // Our own proof tells the sender that it reached the receiver that issued the token.
    const QString answer = PairingV2::tokenProof(PairingV2::Side::Receiver, token, _nonce,
                                                 *senderNonce, _peer.name, _peer.fingerprint);
    return Step::admit(std::move(receiver), token, Json{{"proof", answer.toStdString()}});
}

void ServerPairingV2::_settleGuess(bool confirmed)
{
    if (!std::exchange(_guessPending, false))
        return;
    _pinRuns.clear();
    _hub.pairingSettled(_peer.address);
    // The failure was recorded when the share was answered; a right guess takes it back.
    const RateLimiter::Ticket failure = std::exchange(_guessFailure, 0);
    if (confirmed)
        _hub.rateLimiter().withdrawFailure(_peer.address, failure);
}
