// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <memory>
#include <optional>

// SPAKE2 (RFC 9382) on P-256 with SHA-256, HKDF-SHA-256 and HMAC-SHA-256: two parties that share
// a short password (the receiver's PIN) agree on a strong key, and each proves to the other that
// it used the same password. Whoever records the exchange learns nothing to test PIN guesses
// against offline: the shares are masked by fresh ephemeral scalars, and the confirmation MACs
// depend on those. An active party gets one guess per run.
//
// Party A sends pA = x*G + w*M, party B sends pB = y*G + w*N (M and N: the RFC's fixed points).
// Both compute K, the transcript TT, Ke || Ka = SHA-256(TT), the confirmation keys from Ka with
// the associated data, and MAC TT under them.
//
// Every multiplication by a secret scalar is a single-scalar one (OpenSSL's constant-time
// ladder; its multi-scalar path is not constant-time). The secrets (w, the ephemeral scalar, K,
// TT, the keys and MACs) live in storage the object alone owns and are cleansed when they are no
// longer needed, at the latest when the object goes.
class Spake2
{
public:
    enum class Role { A, B };

    // The order's 256 bits and 64 more, so that reducing them leaves a bias below 2^-64.
    static constexpr int wideScalarBytes = 40;

    // w from `wide` (wideScalarBytes uniformly distributed bytes, read big-endian) reduced modulo
    // the group order: 32 bytes big-endian. Empty when `wide` has another size. How the bytes
    // are made from a password is the caller's (PairingV2::pinScalar).
    static QByteArray passwordScalar(const QByteArray &wide);

    // `w`: 32 bytes, a scalar below the group order. A `w` that nothing else shares is cleansed
    // once read; a caller's copy stays as it was. `idA`, `idB`: the two identities as the RFC's A
    // and B; `aad`: associated data that enters the confirmation keys. `ephemeral`: a fixed
    // scalar for the test vectors only; by default it is drawn from the system's secure random
    // source.
    Spake2(Role role, QByteArray w, QByteArray idA, QByteArray idB, QByteArray aad = {},
           std::optional<QByteArray> ephemeral = std::nullopt);
    ~Spake2();
    Spake2(const Spake2 &) = delete;
    Spake2 &operator=(const Spake2 &) = delete;

    // False when `w` was not a usable scalar; nothing else works then.
    bool isValid() const;
    // This party's share: an uncompressed point, 65 bytes.
    QByteArray share() const;

    // Takes the peer's share. False, and no keys, when it is not the uncompressed encoding (65
    // bytes, 0x04 first) of a point of the group other than the identity, or the shared point
    // comes out as the identity. May be called again with another peer's share (a sender offered
    // one per room); the keys are then those of the last call.
    bool finish(const QByteArray &peerShare);
    bool isFinished() const;

    // After finish(): Ke, 16 bytes; this party's confirmation MAC (32 bytes) for the peer; and a
    // constant-time check of the peer's. What they return is the caller's own copy.
    QByteArray sharedKey() const;
    QByteArray confirmation() const;
    bool verifyPeerConfirmation(const QByteArray &mac) const;

    static QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);
    // RFC 5869 with SHA-256; `length` at most 32 * 255.
    static QByteArray hkdfSha256(const QByteArray &salt, const QByteArray &ikm,
                                 const QByteArray &info, int length);
    static bool equalConstantTime(const QByteArray &a, const QByteArray &b);

private:
    struct State;

    Role _role;
    QByteArray _idA;
    QByteArray _idB;
    QByteArray _aad;
    QByteArray _share;
    std::unique_ptr<State> _state;
};
