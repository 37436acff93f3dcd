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
class Spake2
{
public:
    enum class Role { A, B };

    // scrypt settings of the password scalar. The product's values make each PIN candidate cost
    // 4 MiB and milliseconds; more would be felt: both ends make w on the UI thread, and the
    // exchange itself already leaves nothing to search offline. Tests that walk the whole PIN
    // space pass cheaper ones.
    struct PasswordCost
    {
        quint64 n = 1 << 12;
        quint64 r = 8;
        quint64 p = 1;
    };

    // w = scrypt(password) mod the group order, as RFC 9382 section 3.2 asks (a memory-hard
    // function over the password, 320 bits of it reduced so the bias is negligible); 32 bytes
    // big-endian. Empty on failure (out of memory).
    static QByteArray passwordScalar(const QByteArray &password, const QByteArray &salt,
                                     const PasswordCost &cost);
    static QByteArray passwordScalar(const QByteArray &password, const QByteArray &salt);

    // `w`: 32 bytes from passwordScalar(). `idA`, `idB`: the two identities as the RFC's A and B;
    // `aad`: associated data that enters the confirmation keys. `ephemeral`: a fixed scalar for
    // the test vectors only; by default it is drawn from the system's secure random source.
    Spake2(Role role, QByteArray w, QByteArray idA, QByteArray idB, QByteArray aad = {},
           std::optional<QByteArray> ephemeral = std::nullopt);
    ~Spake2();
    Spake2(const Spake2 &) = delete;
    Spake2 &operator=(const Spake2 &) = delete;

    // False when `w` was not a usable scalar; nothing else works then.
    bool isValid() const;
    // This party's share: an uncompressed point, 65 bytes.
    QByteArray share() const;

    // Takes the peer's share. False, and no keys, when it is not a point of the group other than
    // the identity (as the RFC requires) or the shared point comes out as the identity. May be
    // called again with another peer's share (a sender offered one per room); the keys are then
    // those of the last call. The ephemeral scalar is wiped when the object goes.
    bool finish(const QByteArray &peerShare);
    bool isFinished() const { return !_ke.isEmpty(); }

    // After finish(): Ke, 16 bytes; this party's confirmation MAC (32 bytes) for the peer; and a
    // constant-time check of the peer's.
    QByteArray sharedKey() const { return _ke; }
    QByteArray confirmation() const { return _ownConfirm; }
    bool verifyPeerConfirmation(const QByteArray &mac) const;
    // TT, for the test vectors.
    QByteArray transcript() const { return _transcript; }

    static QByteArray hmacSha256(const QByteArray &key, const QByteArray &message);
    // RFC 5869 with SHA-256; `length` at most 32 * 255.
    static QByteArray hkdfSha256(const QByteArray &salt, const QByteArray &ikm,
                                 const QByteArray &info, int length);
    static bool equalConstantTime(const QByteArray &a, const QByteArray &b);

private:
    struct Curve;

    Role _role;
    QByteArray _idA;
    QByteArray _idB;
    QByteArray _aad;
    QByteArray _w;
    std::unique_ptr<Curve> _curve;
    QByteArray _share;
    QByteArray _transcript;
    QByteArray _ke;
    QByteArray _ownConfirm;
    QByteArray _peerConfirm;
};
