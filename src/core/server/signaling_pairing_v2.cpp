// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Pairing version 2 on the server's side: a SPAKE2 run over the room's PIN that the sender must
// confirm before it is admitted, and trust tokens that are proved, never shown. The connection's
// certificate fingerprint enters both, so a sender that reached us through someone else's TLS
// (a host in between) fails like a wrong PIN.

#include "core/protocol/pairing_v2.h"
#include "core/server/server_log.h"
#include "core/server/signaling_server_p.h"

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

void SignalingServer::_authenticateV2(const std::shared_ptr<SenderSession> &session,
                                      const SignalMessage &message)
{
    const QString &type = message.type();
    if (session->guessPending) {
        if (type == QLatin1String("confirm"))
            return _checkConfirmation(session, message);
        _settleGuess(session, false);
        return _refuse(session, QStringLiteral("bad-pin"));
    }
    if (type == QLatin1String("pake"))
        return _answerShare(session, message);
    if (type == QLatin1String("trust"))
        return _checkTokenProof(session, message);
    if (type == QLatin1String("auth")) {
        // A PIN proof needs a salt, which this connection never got: a wrong PIN by definition.
        _rateLimiter.recordFailure(session->address);
        return _refuse(session, QStringLiteral("bad-pin"));
    }
    _refuse(session, {});
}

void SignalingServer::_answerShare(const std::shared_ptr<SenderSession> &session,
                                   const SignalMessage &message)
{
    if (!_rateLimiter.isAllowed(session->address))
        return _refuse(session, QStringLiteral("rate-limited"));
    if (_pendingPairings.value(session->address) >= maxPendingPairings) {
        qCInfo(lcServer) << "Too many pairings under way from" << session->address;
        return _refuse(session, QStringLiteral("rate-limited"));
    }
    const QByteArray share = hexBytes(message.payloadText("share"), 65);
    std::vector<SenderSession::PinRun> runs;
    Json shares = Json::array();
    for (const auto &receiver : _receivers) {
        const QString &pin = receiver->room->pin();
        if (receiver->scalarPin != pin || receiver->pinScalar.isEmpty()) {
            receiver->pinScalar = PairingV2::pinScalar(pin);
            receiver->scalarPin = pin;
        }
        auto spake = std::make_unique<Spake2>(Spake2::Role::B, receiver->pinScalar,
                                              PairingV2::senderIdentity(session->name),
                                              PairingV2::receiverIdentity(session->fingerprint),
                                              PairingV2::associatedData(session->nonce));
        if (!spake->finish(share)) {
            qCInfo(lcServer) << "Unusable pairing share from" << session->address;
            _rateLimiter.recordFailure(session->address);
            return _refuse(session, QStringLiteral("bad-pin"));
        }
        shares.push_back(
            Json{{"share", hex(spake->share())}, {"confirm", hex(spake->confirmation())}});
        runs.push_back({receiver, std::move(spake), receiver->room->pinGeneration()});
    }
    // The answer lets the sender test its PIN offline, against our confirmation: it is a failure
    // from this moment, taken back only when the sender's confirmation proves the PIN right.
    // Counted later (at the confirmation, the close or the deadline), many connections could
    // each have an answer before the first failure is counted.
    session->pinRuns = std::move(runs);
    session->guessPending = true;
    session->guessFailure = _rateLimiter.recordFailure(session->address);
    ++_pendingPairings[session->address];
    session->send(SignalMessage(QStringLiteral("pake"), {.payload = Json{{"shares", shares}}}));
    // The confirmation is due within the same time as the first answer.
    if (session->deadline)
        session->deadline->start(_settings.authDeadline);
}

void SignalingServer::_checkConfirmation(const std::shared_ptr<SenderSession> &session,
                                         const SignalMessage &message)
{
    const QByteArray confirm = hexBytes(message.payloadText("confirm"), 32);
    const auto runs = std::exchange(session->pinRuns, {});
    for (const auto &run : runs) {
        // A run answered under a PIN that the receiver has replaced since proves nothing now:
        // whoever asked for a new PIN wants the old one to admit no one.
        if (run.pinGeneration != run.receiver->room->pinGeneration())
            continue;
        if (!run.spake->verifyPeerConfirmation(confirm))
            continue;
        _settleGuess(session, true);
        const auto receiver = _receiverOf(run.receiver->room);
        if (!receiver)
            return _refuse(session, QStringLiteral("receiver-gone"));
        // Both ends derive the token from the run's key; it is registered, never sent. Not for
        // an unbound run: the token could only be proved without our certificate, which a host
        // in between could relay, so such logins are refused and the token would serve no one.
        const QString token = PairingV2::tokenFromKey(run.spake->sharedKey(), session->nonce);
        if (!session->unbound)
            _roomManager.addProvedTrustToken(receiver->room, token);
        return _admit(session, receiver, token, std::nullopt);
    }
    qCInfo(lcServer) << "Wrong PIN (pairing confirmation) from" << session->address;
    _settleGuess(session, false);
    _refuse(session, QStringLiteral("bad-pin"));
}

void SignalingServer::_checkTokenProof(const std::shared_ptr<SenderSession> &session,
                                       const SignalMessage &message)
{
    // A proof made without our certificate's fingerprint could have been relayed to us by a
    // host in between that holds a certificate of its own: no token admits on such a connection.
    if (session->unbound)
        return _refuse(session, QStringLiteral("bad-token"));
    const auto senderNonce = message.payloadText("nonce");
    const auto proof = message.payloadText("proof");
    std::shared_ptr<ReceiverClient> receiver;
    QString token;
    if (senderNonce && proof && !senderNonce->isEmpty() && senderNonce->size() <= 128) {
        const auto found = _roomManager.findByTokenProof([&](const QString &candidate) {
            return PairingV2::sameText(PairingV2::tokenProof(PairingV2::Side::Sender, candidate,
                                                             session->nonce, *senderNonce,
                                                             session->name, session->fingerprint),
                                       *proof);
        });
        receiver = _receiverOf(found.first);
        token = found.second;
    }
    if (!receiver)
        return _refuse(session, QStringLiteral("bad-token"));
    // Our own proof tells the sender that it reached the receiver that issued the token.
    const QString answer = PairingV2::tokenProof(PairingV2::Side::Receiver, token, session->nonce,
                                                 *senderNonce, session->name, session->fingerprint);
    _admit(session, receiver, token, Json{{"proof", answer.toStdString()}});
}

void SignalingServer::_settleGuess(const std::shared_ptr<SenderSession> &session, bool confirmed)
{
    if (!std::exchange(session->guessPending, false))
        return;
    session->pinRuns.clear();
    if (const auto it = _pendingPairings.find(session->address);
        it != _pendingPairings.end() && --it.value() <= 0)
        _pendingPairings.erase(it);
    // The failure was recorded when the share was answered; a right guess takes it back.
    const RateLimiter::Ticket failure = std::exchange(session->guessFailure, 0);
    if (confirmed)
        _rateLimiter.withdrawFailure(session->address, failure);
}
