// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

// What the two applications compute alike in pairing version 2 (SPAKE2 over the receiver's PIN,
// bound to the receiver's TLS certificate; trust tokens proved by challenge and response, never
// sent). The messages themselves are described in docs/PAIRING.md.
namespace PairingV2 {

inline constexpr int version = 2;

// The RFC's identities and associated data: the sender's display name as it announced it, the
// SHA-256 fingerprint of the certificate the connection was served with (empty on a plain
// connection), and the server's nonce, so that a run belongs to one connection of one server.
QByteArray senderIdentity(const QString &name);
QByteArray receiverIdentity(const QByteArray &fingerprint);
QByteArray associatedData(const QString &serverNonce);

// w for a PIN: HKDF-SHA-256(salt "glimmora pin v2", the PIN's UTF-8 bytes, info "glimmora pin
// scalar", 40 bytes) read big-endian, modulo the P-256 group order; 32 bytes big-endian. The
// browser page computes the same; the receiver may keep it per PIN.
QByteArray pinScalar(const QString &pin);

// 16 bytes from the system's secure random source as 32 lower-case hex digits.
QString generateNonce();

// The trust token both sides derive from a confirmed run's key: it never travels.
QString tokenFromKey(const QByteArray &sharedKey, const QString &serverNonce);

enum class Side { Sender, Receiver };
// HMAC-SHA-256 under the token over the side's label and the connection's transcript (server
// nonce, sender nonce, name, certificate fingerprint), as 64 lower-case hex digits.
QString tokenProof(Side side, const QString &token, const QString &serverNonce,
                   const QString &senderNonce, const QString &name, const QByteArray &fingerprint);

// Constant-time comparison of two texts (false when they differ in length).
bool sameText(const QString &a, const QString &b);

} // namespace PairingV2
