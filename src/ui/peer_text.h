// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

// Texts that came from a peer (a beacon, a sender's name, a sender id in a message) as the screens
// may show them: one line, cut short. Nobody authenticated them, and a name of many kilobytes
// or with line breaks would otherwise lay out the whole screen around itself. The views draw them
// as plain text as well, so that markup in them stays characters.
namespace PeerText {

// Characters kept of a text from a peer; longer ones end in an ellipsis.
constexpr qsizetype maxLength = 64;

// The text on one line (line breaks and other control characters become spaces), at most
// maxLength characters, a character of two UTF-16 units never cut in half.
QString shown(const QString &text);

} // namespace PeerText
