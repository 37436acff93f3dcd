// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QObject>
#include <QString>
#include <QStringView>
#include <array>

namespace Signaling {
// For the meta-object of MessageType: logs print its values by name, and tests can list them all.
Q_NAMESPACE

// The types of signaling message that this application knows. On the wire a type is a text (the
// "type" member); messageTypeNames below is the one place where the two meet.
enum class MessageType {
    // A type this build does not know. Such a message still parses and keeps its text, so that
    // it can be logged and handed on where the protocol hands messages on; the server acts on
    // none of them.
    Unknown,
    // Pairing: the server's challenge, the sender's answers, and the verdict.
    Challenge, // server → sender: a salt (version 1) or a nonce (version 2)
    Auth,      // sender → server: the PIN proof over the salt (version 1)
    Trust,     // sender → server: a trust token, shown (version 1) or proved (version 2)
    Pake,      // sender → server: a SPAKE2 share; server → sender: one share per room
    Confirm,   // sender → server: the key confirmation of the sender's run (version 2)
    Paired,    // server → sender: admitted
    Error,     // a refusal, or the receiver's word to one sender; also a message with no type
    // The receiver's room.
    Pin,    // server → receiver: the room's PIN and id
    Regen,  // receiver → server: make a new PIN
    Joined, // server → receiver: a sender was admitted
    Left,   // server → receiver: a sender went away
    // WebRTC negotiation, relayed between a room's senders and its receiver.
    Offer,
    Answer,
    Ice,
};
Q_ENUM_NS(MessageType)

} // namespace Signaling

using Signaling::MessageType;

struct MessageTypeName
{
    MessageType type;
    QStringView name;
};

// Every known type with its wire name, each exactly once.
inline constexpr std::array messageTypeNames = {
    MessageTypeName{MessageType::Challenge, u"challenge"},
    MessageTypeName{MessageType::Auth, u"auth"},
    MessageTypeName{MessageType::Trust, u"trust"},
    MessageTypeName{MessageType::Pake, u"pake"},
    MessageTypeName{MessageType::Confirm, u"confirm"},
    MessageTypeName{MessageType::Paired, u"paired"},
    MessageTypeName{MessageType::Error, u"error"},
    MessageTypeName{MessageType::Pin, u"pin"},
    MessageTypeName{MessageType::Regen, u"regen"},
    MessageTypeName{MessageType::Joined, u"joined"},
    MessageTypeName{MessageType::Left, u"left"},
    MessageTypeName{MessageType::Offer, u"offer"},
    MessageTypeName{MessageType::Answer, u"answer"},
    MessageTypeName{MessageType::Ice, u"ice"},
};

// The wire name of a known type; empty for Unknown.
QStringView wireName(MessageType type);
// The type a wire name stands for (case matters); Unknown for any other text.
MessageType messageTypeFromWire(QStringView name);
