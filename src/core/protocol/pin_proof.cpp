// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/protocol/pin_proof.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <array>

namespace PinProof {

QString compute(const QString &pin, const QString &salt)
{
    // QMessageAuthenticationCode::hash takes the message first and the key second, so the PIN is
    // the key and the salt's hex text is the message.
    const QByteArray mac =
        QMessageAuthenticationCode::hash(salt.toUtf8(), pin.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toHex());
}

QString generateSalt()
{
    std::array<quint32, 4> words{};
    // Four 32-bit words fill 16 bytes.
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof(words));
    // toHex gives two lower-case digits per byte, so 32 characters.
    return QString::fromLatin1(bytes.toHex());
}

} // namespace PinProof
