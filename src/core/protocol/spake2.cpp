#include "core/protocol/spake2.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QtEndian>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

namespace {

// RFC 9382 section 6, P-256: M and N in compressed form. Nobody knows their discrete logarithms
// (they come from hashing a public seed), which is what keeps w masked in the shares.
constexpr char pointM[] = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
constexpr char pointN[] = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";
constexpr int scalarBytes = 32;

template <auto Free> struct Deleter
{
    template <typename T> void operator()(T *p) const { Free(p); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using CtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;

// len(x) || x with the length as 8 bytes little-endian, the RFC's transcript encoding.
void appendWithLength(QByteArray &out, const QByteArray &part)
{
    char length[8];
    qToLittleEndian<quint64>(quint64(part.size()), length);
    out.append(length, sizeof length);
    out.append(part);
}

} // namespace

struct Spake2::Curve
{
    GroupPtr group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)};
    CtxPtr ctx{BN_CTX_new()};
    PointPtr m;
    PointPtr n;
    BnPtr w;
    BnPtr ephemeral;

    PointPtr point() const { return PointPtr(EC_POINT_new(group.get())); }

    PointPtr decode(const QByteArray &bytes) const
    {
        PointPtr p = point();
        if (!p || EC_POINT_oct2point(group.get(), p.get(),
                                     reinterpret_cast<const unsigned char *>(bytes.constData()),
                                     size_t(bytes.size()), ctx.get()) != 1)
            return nullptr;
        return p;
    }

    QByteArray encode(const EC_POINT *p) const
    {
        QByteArray out(65, '\0');
        const size_t size =
            EC_POINT_point2oct(group.get(), p, POINT_CONVERSION_UNCOMPRESSED,
                               reinterpret_cast<unsigned char *>(out.data()), 65, ctx.get());
        return size == 65 ? out : QByteArray();
    }
};

QByteArray Spake2::passwordScalar(const QByteArray &password, const QByteArray &salt,
                                  const PasswordCost &cost)
{
    // 40 bytes: the order's 256 bits plus 64, so the reduction's bias is below 2^-64.
    unsigned char wide[40];
    const quint64 maxMemory = 128 * cost.r * cost.n * cost.p + (1 << 20) + 128 * cost.r * 4;
    if (EVP_PBE_scrypt(password.constData(), size_t(password.size()),
                       reinterpret_cast<const unsigned char *>(salt.constData()),
                       size_t(salt.size()), cost.n, cost.r, cost.p, maxMemory, wide,
                       sizeof wide) != 1)
        return {};
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    CtxPtr ctx(BN_CTX_new());
    BnPtr value(BN_bin2bn(wide, sizeof wide, nullptr));
    BnPtr reduced(BN_new());
    OPENSSL_cleanse(wide, sizeof wide);
    QByteArray out(scalarBytes, '\0');
    if (!group || !ctx || !value || !reduced ||
        BN_nnmod(reduced.get(), value.get(), EC_GROUP_get0_order(group.get()), ctx.get()) != 1 ||
        BN_bn2binpad(reduced.get(), reinterpret_cast<unsigned char *>(out.data()), scalarBytes) !=
            scalarBytes)
        return {};
    return out;
}

QByteArray Spake2::passwordScalar(const QByteArray &password, const QByteArray &salt)
{
    return passwordScalar(password, salt, PasswordCost());
}

Spake2::Spake2(Role role, QByteArray w, QByteArray idA, QByteArray idB, QByteArray aad,
               std::optional<QByteArray> ephemeral)
    : _role(role), _idA(std::move(idA)), _idB(std::move(idB)), _aad(std::move(aad)),
      _w(std::move(w)), _curve(std::make_unique<Curve>())
{
    Curve &c = *_curve;
    if (!c.group || !c.ctx || _w.size() != scalarBytes)
        return;
    c.m = c.decode(QByteArray::fromHex(pointM));
    c.n = c.decode(QByteArray::fromHex(pointN));
    c.w.reset(BN_bin2bn(reinterpret_cast<const unsigned char *>(_w.constData()), scalarBytes,
                        nullptr));
    c.ephemeral.reset(BN_new());
    const BIGNUM *order = EC_GROUP_get0_order(c.group.get());
    if (!c.m || !c.n || !c.w || !c.ephemeral || BN_cmp(c.w.get(), order) >= 0)
        return;
    if (ephemeral) {
        if (!BN_bin2bn(reinterpret_cast<const unsigned char *>(ephemeral->constData()),
                       int(ephemeral->size()), c.ephemeral.get()))
            return;
    } else {
        // Uniform in [1, order): zero would make the share w*M alone.
        do {
            if (BN_priv_rand_range_ex(c.ephemeral.get(), order, 0, c.ctx.get()) != 1)
                return;
        } while (BN_is_zero(c.ephemeral.get()));
    }

    // pA = x*G + w*M, pB = y*G + w*N, in one multi-scalar multiplication.
    PointPtr share = c.point();
    const EC_POINT *mask = role == Role::A ? c.m.get() : c.n.get();
    if (!share || EC_POINT_mul(c.group.get(), share.get(), c.ephemeral.get(), mask, c.w.get(),
                               c.ctx.get()) != 1)
        return;
    _share = c.encode(share.get());
}

Spake2::~Spake2()
{
    _ke.fill('\0');
    _w.fill('\0');
}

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
    _ke.clear();
    _ownConfirm.clear();
    _peerConfirm.clear();
    _transcript.clear();
    if (!isValid() || peerShare.size() != 65)
        return false;
    Curve &c = *_curve;
    // oct2point refuses encodings of points off the curve; the identity has no uncompressed
    // encoding and P-256's cofactor is 1, so whatever decodes is a valid group element.
    PointPtr peer = c.decode(peerShare);
    if (!peer || EC_POINT_is_at_infinity(c.group.get(), peer.get()))
        return false;

    // K = h * ephemeral * (peer - w * peer's mask); h is 1 on P-256.
    const EC_POINT *peerMask = _role == Role::A ? c.n.get() : c.m.get();
    PointPtr unmasked = c.point();
    PointPtr k = c.point();
    if (!unmasked || !k ||
        EC_POINT_mul(c.group.get(), unmasked.get(), nullptr, peerMask, c.w.get(), c.ctx.get()) !=
            1 ||
        EC_POINT_invert(c.group.get(), unmasked.get(), c.ctx.get()) != 1 ||
        EC_POINT_add(c.group.get(), unmasked.get(), peer.get(), unmasked.get(), c.ctx.get()) !=
            1 ||
        EC_POINT_mul(c.group.get(), k.get(), nullptr, unmasked.get(), c.ephemeral.get(),
                     c.ctx.get()) != 1)
        return false;
    if (EC_POINT_is_at_infinity(c.group.get(), k.get()))
        return false;
    const QByteArray kBytes = c.encode(k.get());
    if (kBytes.isEmpty())
        return false;

    const QByteArray &pA = _role == Role::A ? _share : peerShare;
    const QByteArray &pB = _role == Role::A ? peerShare : _share;
    QByteArray tt;
    for (const QByteArray *part : {&std::as_const(_idA), &std::as_const(_idB), &pA, &pB,
                                   &std::as_const(kBytes), &std::as_const(_w)})
        appendWithLength(tt, *part);

    const QByteArray hash = QCryptographicHash::hash(tt, QCryptographicHash::Sha256);
    const QByteArray ka = hash.mid(16);
    const QByteArray confirmationKeys =
        hkdfSha256({}, ka, QByteArrayLiteral("ConfirmationKeys") + _aad, 32);
    const QByteArray kcA = confirmationKeys.left(16);
    const QByteArray kcB = confirmationKeys.mid(16);
    const QByteArray confirmA = hmacSha256(kcA, tt);
    const QByteArray confirmB = hmacSha256(kcB, tt);

    _transcript = tt;
    _ke = hash.left(16);
    _ownConfirm = _role == Role::A ? confirmA : confirmB;
    _peerConfirm = _role == Role::A ? confirmB : confirmA;
    return true;
}

bool Spake2::verifyPeerConfirmation(const QByteArray &mac) const
{
    return isFinished() && equalConstantTime(mac, _peerConfirm);
}

QByteArray Spake2::hmacSha256(const QByteArray &key, const QByteArray &message)
{
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray Spake2::hkdfSha256(const QByteArray &salt, const QByteArray &ikm,
                              const QByteArray &info, int length)
{
    // An absent salt is HashLen zero bytes (RFC 5869 section 2.2).
    const QByteArray prk = hmacSha256(salt.isEmpty() ? QByteArray(32, '\0') : salt, ikm);
    QByteArray out;
    QByteArray block;
    for (int i = 1; out.size() < length && i <= 255; ++i) {
        block = hmacSha256(prk, block + info + char(i));
        out += block;
    }
    return out.left(length);
}

bool Spake2::equalConstantTime(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && !a.isEmpty() &&
           CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}
