// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/protocol/message_type.h"

#include <algorithm>

QStringView wireName(MessageType type)
{
    const auto it =
        std::find_if(messageTypeNames.begin(), messageTypeNames.end(),
                     [type](const MessageTypeName &entry) { return entry.type == type; });
    return it != messageTypeNames.end() ? it->name : QStringView();
}

MessageType messageTypeFromWire(QStringView name)
{
    // A handful of short names: a scan beats hashing, and every message is looked up once.
    const auto it =
        std::find_if(messageTypeNames.begin(), messageTypeNames.end(),
                     [name](const MessageTypeName &entry) { return entry.name == name; });
    return it != messageTypeNames.end() ? it->type : MessageType::Unknown;
}
