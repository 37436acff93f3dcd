// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/protocol/json.h"
#include "core/protocol/message_type.h"

#include <QMetaType>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

// The one message record of the signaling protocol: a type plus optional members, carried as one
// compact JSON object per WebSocket text frame. Immutable once built.
class SignalMessage
{
public:
    struct Fields
    {
        std::optional<QString> from;
        std::optional<QString> to;
        std::optional<QString> name;
        std::optional<QString> pin;
        std::optional<QString> roomId;
        std::optional<QString> reason;
        std::optional<glimmora::Json> payload;
    };

    // A message with an empty type, which nothing sends; it exists so that QVariant (and with it
    // QSignalSpy and QML) can hold messages.
    SignalMessage() = default;
    // A message of a known type (not Unknown: it has no wire name to send).
    explicit SignalMessage(MessageType type, Fields fields = {});
    // A message of any type text, known or not, as a peer may send it.
    explicit SignalMessage(QString type, Fields fields = {});

    // The type as it goes on the wire, also when this build does not know it.
    const QString &type() const { return _type; }
    // The type as this build knows it: Unknown for a text of no known type.
    MessageType messageType() const { return _messageType; }
    const std::optional<QString> &from() const { return _f.from; }
    const std::optional<QString> &to() const { return _f.to; }
    const std::optional<QString> &name() const { return _f.name; }
    const std::optional<QString> &pin() const { return _f.pin; }
    const std::optional<QString> &roomId() const { return _f.roomId; }
    const std::optional<QString> &reason() const { return _f.reason; }
    const std::optional<glimmora::Json> &payload() const { return _f.payload; }

    // The text member `key` of an object payload, if there is one and it is a string.
    std::optional<QString> payloadText(const char *key) const;

    glimmora::Json toJson() const;
    // Compact JSON, UTF-8, members in the fixed order type, from, to, name, pin, roomId, reason,
    // payload. Never throws: text that cannot be encoded is replaced, not dropped.
    std::string encode() const;
    QString toString() const;

    // None when a text member holds a number, boolean, object or array.
    static std::optional<SignalMessage> fromJson(const glimmora::Json &object);
    // None for anything that is not a JSON object holding a valid message. Never throws.
    static std::optional<SignalMessage> tryParse(std::string_view text);
    static std::optional<SignalMessage> tryParse(const QString &text);

    friend bool operator==(const SignalMessage &a, const SignalMessage &b)
    {
        return a.toJson() == b.toJson();
    }

private:
    QString _type;
    MessageType _messageType = MessageType::Unknown;
    Fields _f;
};

// Carried by signals (the client's messageReceived), so QSignalSpy and QVariant can hold it.
Q_DECLARE_METATYPE(SignalMessage)
