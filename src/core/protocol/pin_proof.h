// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// Proves knowledge of a receiver's PIN without sending it: HMAC-SHA-256 keyed with the PIN's
// UTF-8 text over the UTF-8 text of the salt (its 32 hex characters, not the bytes they spell).
namespace PinProof {

// 64 lower-case hexadecimal digits.
QString compute(const QString &pin, const QString &salt);
// 16 bytes from the operating system's secure random source, as 32 lower-case hex digits.
QString generateSalt();

} // namespace PinProof
