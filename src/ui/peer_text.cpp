// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/peer_text.h"

QString PeerText::shown(const QString &text)
{
    QString line = text.left(maxLength + 1);
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    if (text.size() <= maxLength)
        return line;
    // For a 100-unit text, 63 units plus the ellipsis make 64; if unit 62 starts a surrogate pair,
    // keep drops to 62 so the pair is never split.
    qsizetype keep = maxLength - 1;
    if (line.at(keep - 1).isHighSurrogate())
        --keep;
    return line.left(keep) + QChar(0x2026);
}
