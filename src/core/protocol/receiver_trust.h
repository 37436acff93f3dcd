// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QByteArray>
#include <QString>

// What a sender keeps about a receiver it paired with: the trust token and, since pairing
// version 2, the version the token belongs to and the SHA-256 fingerprint of the receiver's TLS
// certificate that the pairing authenticated. A version-1 entry holds only the token.
struct ReceiverTrust
{
    QString token;
    int version = 1;
    QByteArray fingerprint;

    bool isEmpty() const { return token.isEmpty(); }
    bool operator==(const ReceiverTrust &) const = default;
};
