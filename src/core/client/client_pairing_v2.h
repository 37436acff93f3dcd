// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/receiver_trust.h"
#include "core/protocol/signal_message.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

class QWebSocket;
class Spake2;

// Pairing version 2 on the sender's side: TLS with the receiver's certificate pinned once a
// pairing has authenticated it, SPAKE2 over the PIN in which the receiver proves the PIN first,
// and trust tokens proved by challenge and response. "paired" is believed only after the
// receiver's proof: until then nothing is reported as paired, so the sender starts no capture
// for a receiver that merely claims success.
//
// It judges and composes; SignalingClient sends what it is given and carries out its verdicts.
class ClientPairingV2
{
public:
    // What the client is to do after a message of the receiver.
    struct Step
    {
        // To be sent to the receiver.
        std::optional<SignalMessage> reply;
        // Not empty: the client gives up on the receiver with this reason; nothing is sent.
        QString failure;
        // A believed "paired" after a PIN pairing: the token that both sides derived.
        std::optional<QString> issuedToken;
    };

    // `trust` as stored for this receiver (empty for none): a version-2 trust pins its
    // certificate and is proved instead of the PIN.
    ClientPairingV2(QString name, QString pin, ReceiverTrust trust);
    ~ClientPairingV2();

    // SHA-256 of the certificate the socket's TLS session was made with; empty without one.
    static QByteArray sessionFingerprint(QWebSocket *socket);

    // A new connection is being opened: what was seen of the last one's certificate is dropped.
    void connectionStarting();
    // The certificate of the connection being opened, when the TLS layer cannot vouch for it
    // (it never can: the receiver's certificate is its own). True when the connection may go on.
    bool acceptCertificate(const QByteArray &fingerprint);
    // The last connection presented a certificate other than the pinned one.
    bool identityChanged() const { return _identityChanged; }

    // The receiver's "challenge", heard on a connection whose certificate has `fingerprint`.
    Step onChallenge(const SignalMessage &message, const QByteArray &fingerprint);
    // The receiver's "pake": its shares, each with its confirmation.
    Step onShares(const SignalMessage &message);
    // The receiver's "paired": believed, or a failure.
    Step onPaired(const SignalMessage &message);
    // The client gave up: a run under way is forgotten.
    void abandon();

    // Once paired: what to keep for this receiver (the token and the certificate fingerprint
    // that the pairing authenticated). Empty before.
    const ReceiverTrust &receiverTrust() const { return _receiverTrust; }

private:
    QByteArray _pinnedFingerprint() const;
    static Step _fail(const QString &reason) { return {.failure = reason}; }

    QString _name;
    QString _pin;
    ReceiverTrust _trust;         // as stored
    ReceiverTrust _receiverTrust; // established by this client's pairing
    QByteArray _peerFingerprint;  // certificate of the connection under way
    bool _identityChanged = false;
    QString _serverNonce;
    QString _senderNonce;
    std::unique_ptr<Spake2> _spake;
    std::optional<ReceiverTrust> _confirmedTrust; // our confirmation sent, "paired" awaited
};
