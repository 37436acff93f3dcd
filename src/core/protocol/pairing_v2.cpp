// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/protocol/pairing_v2.h"

#include "core/protocol/pin_proof.h"
#include "core/protocol/spake2.h"

#include <QtEndian>
#include <openssl/crypto.h>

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
    // No memory-hard function (scrypt, Argon2) here, on purpose. It would only slow down an
    // offline search of the PIN space, and SPAKE2 leaves nothing to search offline: a recorded
    // run holds no value that a PIN candidate can be checked against, and an active party gets
    // one guess per run, which the server counts. The one who could search offline is a holder
    // of w itself, and that is the receiver, who shows the PIN anyway. With a fixed salt it cost
    // 8-33 ms per attempt on each end's UI thread and bought nothing; the browser page derives w
    // the same way with its platform's HKDF.
    QByteArray wide =
        Spake2::hkdfSha256(QByteArrayLiteral("glimmora pin v2"), pin.toUtf8(),
                           QByteArrayLiteral("glimmora pin scalar"), Spake2::wideScalarBytes);
    QByteArray w = Spake2::passwordScalar(wide);
    OPENSSL_cleanse(wide.data(), size_t(wide.size()));
    return w;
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
    for (const QByteArray &part :
         {serverNonce.toUtf8(), senderNonce.toUtf8(), name.toUtf8(), fingerprint})
        appendWithLength(transcript, part);
    return QString::fromLatin1(Spake2::hmacSha256(token.toUtf8(), transcript).toHex());
}

bool sameText(const QString &a, const QString &b)
{
    return Spake2::equalConstantTime(a.toUtf8(), b.toUtf8());
}

} // namespace PairingV2
