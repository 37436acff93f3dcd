// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/client/client_pairing_v2.h"

#include "core/protocol/pairing_v2.h"
#include "core/protocol/spake2.h"

#include <QSslCertificate>
#include <QSslSocket>
#include <QWebSocket>

using glimmora::Json;

namespace {

// A hex text of exactly `bytes` bytes, or empty.
QByteArray hexBytes(const Json &value, int bytes)
{
    if (!value.is_string())
        return {};
    const auto &text = value.get_ref<const std::string &>();
    if (text.size() != size_t(2 * bytes) ||
        text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return {};
    return QByteArray::fromHex(QByteArray::fromStdString(text));
}

} // namespace

ClientPairingV2::ClientPairingV2(QString name, QString pin, ReceiverTrust trust)
    : _name(std::move(name)), _pin(std::move(pin)), _trust(std::move(trust))
{}

ClientPairingV2::~ClientPairingV2() = default;

QByteArray ClientPairingV2::sessionFingerprint(QWebSocket *socket)
{
    // The certificate whose key this TLS session was made with: the leaf the server presented.
    // The rest of the chain it sent is its own say-so, and proves nothing.
    const auto *ssl = socket ? socket->findChild<QSslSocket *>() : nullptr;
    const QSslCertificate certificate = ssl ? ssl->peerCertificate() : QSslCertificate();
    return certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256);
}

QByteArray ClientPairingV2::_pinnedFingerprint() const
{
    if (!_receiverTrust.fingerprint.isEmpty())
        return _receiverTrust.fingerprint;
    return _trust.version >= PairingV2::version ? _trust.fingerprint : QByteArray();
}

void ClientPairingV2::connectionStarting()
{
    _peerFingerprint.clear();
    _identityChanged = false;
}

bool ClientPairingV2::acceptCertificate(const QByteArray &fingerprint)
{
    // A receiver's certificate is its own, self-signed: what makes it trusted is the pairing that
    // bound its fingerprint, not a certificate authority. So the authority's verdict is set
    // aside, and the fingerprint of the session's own certificate decides. Whatever else the
    // peer put in its chain is not looked at: a host that sends its own leaf followed by the
    // receiver's (public) certificate must be judged by its own.
    if (fingerprint.isEmpty())
        return false; // the handshake fails like an unreachable receiver
    const QByteArray pinned = _pinnedFingerprint();
    if (!pinned.isEmpty() && fingerprint != pinned) {
        _identityChanged = true;
        return false; // nothing, not even our name, reaches this peer
    }
    _peerFingerprint = fingerprint;
    return true;
}

ClientPairingV2::Step ClientPairingV2::onChallenge(const SignalMessage &message,
                                                   const QByteArray &fingerprint)
{
    abandon();
    _senderNonce.clear();
    // Read again from the session itself: the run is bound to the certificate of the connection
    // it is spoken on, whatever was seen during the handshake.
    _peerFingerprint = fingerprint;
    const QByteArray pinned = _pinnedFingerprint();
    if (_peerFingerprint.isEmpty())
        return _fail(QStringLiteral("receiver-unverified"));
    if (!pinned.isEmpty() && pinned != _peerFingerprint)
        return _fail(QStringLiteral("receiver-changed"));

    const auto &payload = message.payload();
    const bool v2 = payload && payload->is_object() && payload->contains("version") &&
                    payload->at("version").is_number_integer() &&
                    payload->at("version").get<int>() == PairingV2::version;
    const auto nonce = message.payloadText("nonce");
    if (!v2 || !nonce || nonce->isEmpty()) {
        // A receiver that offers only the PIN proof could read the PIN from our answer offline
        // (or is pretending to be older than it is): version 2 is never given up.
        return _fail(QStringLiteral("version-mismatch"));
    }
    _serverNonce = *nonce;

    if (!_trust.isEmpty()) {
        _senderNonce = PairingV2::generateNonce();
        const QString proof =
            PairingV2::tokenProof(PairingV2::Side::Sender, _trust.token, _serverNonce, _senderNonce,
                                  _name, _peerFingerprint);
        return {.reply = SignalMessage(MessageType::Trust,
                                       {.payload = Json{{"nonce", _senderNonce.toStdString()},
                                                        {"proof", proof.toStdString()}}})};
    }
    _spake = std::make_unique<Spake2>(
        Spake2::Role::A, PairingV2::pinScalar(_pin), PairingV2::senderIdentity(_name),
        PairingV2::receiverIdentity(_peerFingerprint), PairingV2::associatedData(_serverNonce));
    if (!_spake->isValid())
        return _fail(QStringLiteral("pin-mismatch"));
    return {.reply =
                SignalMessage(MessageType::Pake,
                              {.payload = Json{{"share", _spake->share().toHex().toStdString()}}})};
}

ClientPairingV2::Step ClientPairingV2::onShares(const SignalMessage &message)
{
    if (!_spake)
        return _fail(QStringLiteral("receiver-unverified"));
    // Exactly one share is ever checked: each one we tested would be a PIN guess for whoever made
    // them (a fake receiver answering with many shares, each over another PIN, would learn from
    // our confirmation which one was right). A server with several rooms lists its first room
    // first, which is the receiver's own on the application's server.
    const auto &payload = message.payload();
    const Json *entry = nullptr;
    if (payload && payload->is_object() && payload->contains("shares") &&
        payload->at("shares").is_array() && !payload->at("shares").empty())
        entry = &payload->at("shares").front();
    if (entry && entry->is_object() && entry->contains("share") && entry->contains("confirm")) {
        const QByteArray share = hexBytes(entry->at("share"), 65);
        const QByteArray confirm = hexBytes(entry->at("confirm"), 32);
        if (_spake->finish(share) && _spake->verifyPeerConfirmation(confirm)) {
            // The receiver has proved the PIN over this very TLS certificate: from here on it
            // is the one, and the token is what both of us derive from the run.
            _confirmedTrust =
                ReceiverTrust{PairingV2::tokenFromKey(_spake->sharedKey(), _serverNonce),
                              PairingV2::version, _peerFingerprint};
            const QByteArray ours = _spake->confirmation();
            _spake.reset();
            return {.reply =
                        SignalMessage(MessageType::Confirm,
                                      {.payload = Json{{"confirm", ours.toHex().toStdString()}}})};
        }
    }
    // Our confirmation is never sent: whoever answered learns nothing to test PINs against.
    return _fail(QStringLiteral("pin-mismatch"));
}

ClientPairingV2::Step ClientPairingV2::onPaired(const SignalMessage &message)
{
    if (_confirmedTrust) {
        _receiverTrust = *std::exchange(_confirmedTrust, std::nullopt);
        return {.issuedToken = _receiverTrust.token};
    }
    if (!_trust.isEmpty() && !_senderNonce.isEmpty()) {
        const QString expected =
            PairingV2::tokenProof(PairingV2::Side::Receiver, _trust.token, _serverNonce,
                                  _senderNonce, _name, _peerFingerprint);
        const auto proof = message.payloadText("proof");
        _senderNonce.clear();
        if (proof && PairingV2::sameText(*proof, expected)) {
            _receiverTrust = ReceiverTrust{_trust.token, PairingV2::version, _peerFingerprint};
            return {};
        }
    }
    return _fail(QStringLiteral("receiver-unverified"));
}

void ClientPairingV2::abandon()
{
    _spake.reset();
    _confirmedTrust.reset();
}
