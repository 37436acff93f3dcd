// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/protocol/spake2.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

namespace {

// RFC 9382 section 6, P-256: M and N in compressed form. Nobody knows their discrete logarithms
// (they come from hashing a public seed), which is what keeps w masked in the shares.
constexpr char pointM[] = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
constexpr char pointN[] = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";
constexpr int scalarBytes = 32;
constexpr int pointBytes = 65;
constexpr int hashBytes = 32;
constexpr int keyBytes = 16;

template <auto Free> struct Deleter
{
    template <typename T> void operator()(T *p) const { Free(p); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
// Points are cleared too: w*M alone would let anyone test PIN candidates against it.
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT_clear_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using CtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;

// Bytes that only their owner holds, cleansed when it goes. A QByteArray cannot be trusted with
// a secret: its copies share one buffer, and wiping one of them (fill(), data()) first detaches
// it, so only a fresh copy is zeroed and the secret stays where the others point.
class SecretBytes
{
public:
    explicit SecretBytes(size_t size) : _data(new unsigned char[size]()), _size(size) {}
    ~SecretBytes() { wipe(); }
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;

    void wipe() { OPENSSL_cleanse(_data.get(), _size); }
    unsigned char *data() { return _data.get(); }
    const unsigned char *data() const { return _data.get(); }
    size_t size() const { return _size; }
    // A copy for a caller, who owns it from then on.
    QByteArray copy(size_t offset = 0, size_t length = size_t(-1)) const
    {
        length = std::min(length, _size - offset);
        return QByteArray(reinterpret_cast<const char *>(_data.get() + offset), qsizetype(length));
    }

private:
    std::unique_ptr<unsigned char[]> _data;
    size_t _size;
};

// Zeroes what `bytes` holds when no other QByteArray shares it (a temporary the caller handed
// over); a shared buffer is the other holders', who still need it.
void wipeIfUnshared(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

const unsigned char *bytesOf(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

// HMAC-SHA-256 into `out` (32 bytes); OpenSSL cleanses its own state.
bool hmacInto(const unsigned char *key, size_t keyLength, const unsigned char *message,
              size_t messageLength, unsigned char *out)
{
    static const unsigned char noKey = 0;
    unsigned int length = 0;
    return HMAC(EVP_sha256(), keyLength ? key : &noKey, int(keyLength), message, messageLength, out,
                &length) != nullptr &&
           length == hashBytes;
}

// RFC 5869 with SHA-256 into `out`; every intermediate value is cleansed.
bool hkdfInto(const QByteArray &salt, const unsigned char *ikm, size_t ikmLength,
              const QByteArray &info, unsigned char *out, size_t length)
{
    if (length > size_t(hashBytes) * 255)
        return false;
    // An absent salt is HashLen zero bytes (RFC 5869 section 2.2).
    const QByteArray key = salt.isEmpty() ? QByteArray(hashBytes, '\0') : salt;
    SecretBytes prk(hashBytes);
    if (!hmacInto(bytesOf(key), size_t(key.size()), ikm, ikmLength, prk.data()))
        return false;
    // T(i) = HMAC(PRK, T(i-1) || info || i), T(0) empty.
    SecretBytes input(hashBytes + size_t(info.size()) + 1);
    SecretBytes block(hashBytes);
    size_t previous = 0;
    for (size_t done = 0, i = 1; done < length; ++i) {
        std::memcpy(input.data(), block.data(), previous);
        std::memcpy(input.data() + previous, info.constData(), size_t(info.size()));
        input.data()[previous + size_t(info.size())] = static_cast<unsigned char>(i);
        if (!hmacInto(prk.data(), prk.size(), input.data(), previous + size_t(info.size()) + 1,
                      block.data()))
            return false;
        const size_t take = std::min(size_t(hashBytes), length - done);
        std::memcpy(out + done, block.data(), take);
        done += take;
        previous = hashBytes;
    }
    return true;
}

// The transcript's encoding of one part: its length as 8 bytes little-endian, then the part.
unsigned char *putWithLength(unsigned char *out, const unsigned char *part, size_t length)
{
    qToLittleEndian<quint64>(quint64(length), out);
    if (length)
        std::memcpy(out + 8, part, length);
    return out + 8 + length;
}

} // namespace

struct Spake2::State
{
    GroupPtr group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)};
    CtxPtr ctx{BN_CTX_new()};
    PointPtr m;
    PointPtr n;
    BnPtr w;
    BnPtr ephemeral;
    // w as the transcript's last part.
    SecretBytes wBytes{scalarBytes};
    // What finish() leaves for the caller.
    bool finished = false;
    SecretBytes ke{keyBytes};
    SecretBytes ownConfirm{hashBytes};
    SecretBytes peerConfirm{hashBytes};

    PointPtr point() const { return PointPtr(EC_POINT_new(group.get())); }

    PointPtr decode(const QByteArray &bytes) const
    {
        PointPtr p = point();
        if (!p || EC_POINT_oct2point(group.get(), p.get(), bytesOf(bytes), size_t(bytes.size()),
                                     ctx.get()) != 1)
            return nullptr;
        return p;
    }

    // A peer's share: only the uncompressed form, the one the RFC names and the only one either
    // end sends. OpenSSL also decodes the compressed (0x02, 0x03) and hybrid (0x06, 0x07) forms
    // of the same point; the transcript holds the share's bytes as they came, so another form
    // can only make the two ends' transcripts differ, and a decoder asked for less has less to
    // get wrong. oct2point refuses coordinates off the curve or not below the field's prime; the
    // identity has no uncompressed form and P-256's cofactor is 1, so whatever decodes is a
    // valid group element other than the identity.
    PointPtr decodeShare(const QByteArray &bytes) const
    {
        if (bytes.size() != pointBytes || bytes.front() != '\x04')
            return nullptr;
        PointPtr p = decode(bytes);
        if (!p || EC_POINT_is_at_infinity(group.get(), p.get()))
            return nullptr;
        return p;
    }

    bool encodeInto(const EC_POINT *p, unsigned char *out) const
    {
        return EC_POINT_point2oct(group.get(), p, POINT_CONVERSION_UNCOMPRESSED, out, pointBytes,
                                  ctx.get()) == size_t(pointBytes);
    }

    // scalar * point, or scalar * G without a point: one scalar per call, so that OpenSSL takes
    // its constant-time single-scalar path.
    bool multiply(EC_POINT *out, const BIGNUM *scalar, const EC_POINT *p = nullptr) const
    {
        if (p)
            return EC_POINT_mul(group.get(), out, nullptr, p, scalar, ctx.get()) == 1;
        return EC_POINT_mul(group.get(), out, scalar, nullptr, nullptr, ctx.get()) == 1;
    }

    void clearResults()
    {
        finished = false;
        ke.wipe();
        ownConfirm.wipe();
        peerConfirm.wipe();
    }
};

QByteArray Spake2::passwordScalar(const QByteArray &wide)
{
    if (wide.size() != wideScalarBytes)
        return {};
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    CtxPtr ctx(BN_CTX_new());
    BnPtr value(BN_bin2bn(bytesOf(wide), wideScalarBytes, nullptr));
    BnPtr reduced(BN_new());
    if (!group || !ctx || !value || !reduced)
        return {};
    BN_set_flags(value.get(), BN_FLG_CONSTTIME);
    QByteArray out(scalarBytes, '\0');
    if (BN_nnmod(reduced.get(), value.get(), EC_GROUP_get0_order(group.get()), ctx.get()) != 1 ||
        BN_bn2binpad(reduced.get(), reinterpret_cast<unsigned char *>(out.data()), scalarBytes) !=
            scalarBytes)
        return {};
    return out;
}

Spake2::Spake2(Role role, QByteArray w, QByteArray idA, QByteArray idB, QByteArray aad,
               std::optional<QByteArray> ephemeral)
    : _role(role), _idA(std::move(idA)), _idB(std::move(idB)), _aad(std::move(aad)),
      _state(std::make_unique<State>())
{
    State &s = *_state;
    const bool sized = w.size() == scalarBytes;
    if (sized) {
        std::memcpy(s.wBytes.data(), w.constData(), scalarBytes);
        s.w.reset(BN_bin2bn(s.wBytes.data(), scalarBytes, nullptr));
    }
    wipeIfUnshared(w);
    if (ephemeral) {
        s.ephemeral.reset(BN_bin2bn(bytesOf(*ephemeral), int(ephemeral->size()), nullptr));
        wipeIfUnshared(*ephemeral);
    } else {
        s.ephemeral.reset(BN_new());
    }
    if (!sized || !s.group || !s.ctx || !s.w || !s.ephemeral)
        return;
    BN_set_flags(s.w.get(), BN_FLG_CONSTTIME);
    BN_set_flags(s.ephemeral.get(), BN_FLG_CONSTTIME);
    s.m = s.decode(QByteArray::fromHex(pointM));
    s.n = s.decode(QByteArray::fromHex(pointN));
    const BIGNUM *order = EC_GROUP_get0_order(s.group.get());
    if (!s.m || !s.n || BN_cmp(s.w.get(), order) >= 0)
        return;
    if (!ephemeral) {
        // Uniform in [1, order): zero would make the share w*M alone.
        do {
            if (BN_priv_rand_range_ex(s.ephemeral.get(), order, 0, s.ctx.get()) != 1)
                return;
        } while (BN_is_zero(s.ephemeral.get()));
    }

    // pA = x*G + w*M, pB = y*G + w*N: two single-scalar multiplications and an addition.
    const EC_POINT *mask = role == Role::A ? s.m.get() : s.n.get();
    PointPtr fromGenerator = s.point();
    PointPtr masking = s.point();
    PointPtr share = s.point();
    unsigned char encoded[pointBytes];
    if (!fromGenerator || !masking || !share ||
        !s.multiply(fromGenerator.get(), s.ephemeral.get()) ||
        !s.multiply(masking.get(), s.w.get(), mask) ||
        EC_POINT_add(s.group.get(), share.get(), fromGenerator.get(), masking.get(), s.ctx.get()) !=
            1 ||
        !s.encodeInto(share.get(), encoded))
        return;
    _share = QByteArray(reinterpret_cast<const char *>(encoded), pointBytes);
}

Spake2::~Spake2() = default;

bool Spake2::isValid() const
{
    return !_share.isEmpty();
}

QByteArray Spake2::share() const
{
    return _share;
}

bool Spake2::finish(const QByteArray &peerShare)
{
    State &s = *_state;
    s.clearResults();
    if (!isValid())
        return false;
    PointPtr peer = s.decodeShare(peerShare);
    if (!peer)
        return false;

    // K = h * ephemeral * (peer - w * peer's mask); h is 1 on P-256. Each product its own
    // single-scalar multiplication.
    const EC_POINT *peerMask = _role == Role::A ? s.n.get() : s.m.get();
    PointPtr unmasked = s.point();
    PointPtr k = s.point();
    if (!unmasked || !k || !s.multiply(unmasked.get(), s.w.get(), peerMask) ||
        EC_POINT_invert(s.group.get(), unmasked.get(), s.ctx.get()) != 1 ||
        EC_POINT_add(s.group.get(), unmasked.get(), peer.get(), unmasked.get(), s.ctx.get()) != 1 ||
        !s.multiply(k.get(), s.ephemeral.get(), unmasked.get()) ||
        EC_POINT_is_at_infinity(s.group.get(), k.get()))
        return false;
    SecretBytes kBytes(pointBytes);
    if (!s.encodeInto(k.get(), kBytes.data()))
        return false;

    // TT = len||idA || len||idB || len||pA || len||pB || len||K || len||w, written once into a
    // buffer of its exact size (a growing QByteArray would leave copies of it behind).
    const QByteArray &pA = _role == Role::A ? _share : peerShare;
    const QByteArray &pB = _role == Role::A ? peerShare : _share;
    const size_t ttSize = 6 * 8 + size_t(_idA.size() + _idB.size() + pA.size() + pB.size()) +
                          kBytes.size() + s.wBytes.size();
    SecretBytes tt(ttSize);
    unsigned char *at = tt.data();
    for (const QByteArray *part : {&std::as_const(_idA), &std::as_const(_idB), &pA, &pB})
        at = putWithLength(at, bytesOf(*part), size_t(part->size()));
    at = putWithLength(at, kBytes.data(), kBytes.size());
    putWithLength(at, s.wBytes.data(), s.wBytes.size());
    kBytes.wipe();

    // Ke || Ka = SHA-256(TT); KcA || KcB = HKDF(Ka, "ConfirmationKeys" || AAD); the MACs of TT.
    SecretBytes hash(hashBytes);
    unsigned int hashLength = 0;
    if (EVP_Digest(tt.data(), tt.size(), hash.data(), &hashLength, EVP_sha256(), nullptr) != 1 ||
        hashLength != hashBytes)
        return false;
    SecretBytes confirmationKeys(2 * keyBytes);
    if (!hkdfInto({}, hash.data() + keyBytes, keyBytes,
                  QByteArrayLiteral("ConfirmationKeys") + _aad, confirmationKeys.data(),
                  confirmationKeys.size()))
        return false;
    const unsigned char *kcA = confirmationKeys.data();
    const unsigned char *kcB = confirmationKeys.data() + keyBytes;
    const bool a = _role == Role::A;
    if (!hmacInto(a ? kcA : kcB, keyBytes, tt.data(), tt.size(), s.ownConfirm.data()) ||
        !hmacInto(a ? kcB : kcA, keyBytes, tt.data(), tt.size(), s.peerConfirm.data())) {
        s.clearResults();
        return false;
    }
    std::memcpy(s.ke.data(), hash.data(), keyBytes);
    s.finished = true;
    return true;
}

bool Spake2::isFinished() const
{
    return _state->finished;
}

QByteArray Spake2::sharedKey() const
{
    return isFinished() ? _state->ke.copy() : QByteArray();
}

QByteArray Spake2::confirmation() const
{
    return isFinished() ? _state->ownConfirm.copy() : QByteArray();
}

bool Spake2::verifyPeerConfirmation(const QByteArray &mac) const
{
    return isFinished() && mac.size() == hashBytes &&
           CRYPTO_memcmp(mac.constData(), _state->peerConfirm.data(), hashBytes) == 0;
}

QByteArray Spake2::hmacSha256(const QByteArray &key, const QByteArray &message)
{
    QByteArray out(hashBytes, '\0');
    if (!hmacInto(bytesOf(key), size_t(key.size()), bytesOf(message), size_t(message.size()),
                  reinterpret_cast<unsigned char *>(out.data())))
        return {};
    return out;
}

QByteArray Spake2::hkdfSha256(const QByteArray &salt, const QByteArray &ikm, const QByteArray &info,
                              int length)
{
    if (length <= 0)
        return {};
    QByteArray out(length, '\0');
    if (!hkdfInto(salt, bytesOf(ikm), size_t(ikm.size()), info,
                  reinterpret_cast<unsigned char *>(out.data()), size_t(length)))
        return {};
    return out;
}

bool Spake2::equalConstantTime(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && !a.isEmpty() &&
           CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}
