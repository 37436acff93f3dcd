#include "core/protocol/pairing_v2.h"

#include "core/protocol/pin_proof.h"
#include "core/protocol/spake2.h"

#include <QtEndian>

namespace PairingV2 {

namespace {

void appendWithLength(QByteArray &out, const QByteArray &part)
{
    char length[8];
    qToLittleEndian<quint64>(quint64(part.size()), length);
    out.append(length, sizeof length);
    out.append(part);
}

} // namespace

QByteArray senderIdentity(const QString &name)
{
    return QByteArrayLiteral("glimmora sender ") + name.toUtf8();
}

QByteArray receiverIdentity(const QByteArray &fingerprint)
{
    return QByteArrayLiteral("glimmora receiver ") + fingerprint.toHex();
}

QByteArray associatedData(const QString &serverNonce)
{
    return QByteArrayLiteral("glimmora pairing v2 ") + serverNonce.toUtf8();
}

QByteArray pinScalar(const QString &pin)
{
    return Spake2::passwordScalar(pin.toUtf8(), QByteArrayLiteral("glimmora pin v2"));
}

QString generateNonce()
{
    // The PIN proof's salt is exactly this: 16 random bytes as hex.
    return PinProof::generateSalt();
}

QString tokenFromKey(const QByteArray &sharedKey, const QString &serverNonce)
{
    const QByteArray bytes = Spake2::hkdfSha256(serverNonce.toUtf8(), sharedKey,
                                                QByteArrayLiteral("glimmora trust token"), 16);
    return QStringLiteral("tok2-") + QString::fromLatin1(bytes.toHex());
}

QString tokenProof(Side side, const QString &token, const QString &serverNonce,
                   const QString &senderNonce, const QString &name, const QByteArray &fingerprint)
{
    QByteArray transcript = side == Side::Sender ? QByteArrayLiteral("glimmora trust v2 sender")
                                                 : QByteArrayLiteral("glimmora trust v2 receiver");
    for (const QByteArray &part : {serverNonce.toUtf8(), senderNonce.toUtf8(), name.toUtf8(),
                                   fingerprint})
        appendWithLength(transcript, part);
    return QString::fromLatin1(Spake2::hmacSha256(token.toUtf8(), transcript).toHex());
}

bool sameText(const QString &a, const QString &b)
{
    return Spake2::equalConstantTime(a.toUtf8(), b.toUtf8());
}

} // namespace PairingV2
