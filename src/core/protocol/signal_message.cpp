// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/protocol/signal_message.h"

using glimmora::Json;

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Reads one optional text member; false when the member exists with a non-text, non-null value.
bool readText(const Json &object, const char *key, std::optional<QString> &out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = QString::fromStdString(it->get_ref<const std::string &>());
    return true;
}

} // namespace

SignalMessage::SignalMessage(MessageType type, Fields fields)
    : SignalMessage(wireName(type).toString(), std::move(fields))
{
    Q_ASSERT(type != MessageType::Unknown);
}

SignalMessage::SignalMessage(QString type, Fields fields)
    : _type(std::move(type)), _messageType(messageTypeFromWire(_type)), _f(std::move(fields))
{
    // A JSON null payload is the same as no payload: the encoded form never holds nulls.
    if (_f.payload && _f.payload->is_null())
        _f.payload.reset();
}

std::optional<QString> SignalMessage::payloadText(const char *key) const
{
    if (!_f.payload || !_f.payload->is_object())
        return std::nullopt;
    const auto it = _f.payload->find(key);
    if (it == _f.payload->end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get_ref<const std::string &>());
}

Json SignalMessage::toJson() const
{
    Json json = Json::object();
    json["type"] = utf8(_type);
    const auto put = [&json](const char *key, const std::optional<QString> &value) {
        if (value)
            json[key] = utf8(*value);
    };
    put("from", _f.from);
    put("to", _f.to);
    put("name", _f.name);
    put("pin", _f.pin);
    put("roomId", _f.roomId);
    put("reason", _f.reason);
    if (_f.payload)
        json["payload"] = *_f.payload;
    return json;
}

std::string SignalMessage::encode() const
{
    return toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

QString SignalMessage::toString() const
{
    return QString::fromStdString(encode());
}

std::optional<SignalMessage> SignalMessage::fromJson(const Json &object)
{
    if (!object.is_object())
        return std::nullopt;
    std::optional<QString> type;
    Fields f;
    if (!readText(object, "type", type) || !readText(object, "from", f.from) ||
        !readText(object, "to", f.to) || !readText(object, "name", f.name) ||
        !readText(object, "pin", f.pin) || !readText(object, "roomId", f.roomId) ||
        !readText(object, "reason", f.reason))
        return std::nullopt;
    if (const auto it = object.find("payload"); it != object.end())
        f.payload = *it;
    // A message without a type is read as an error, the one thing such a peer could mean.
    if (!type)
        return SignalMessage(MessageType::Error, std::move(f));
    return SignalMessage(std::move(*type), std::move(f));
}

std::optional<SignalMessage> SignalMessage::tryParse(std::string_view text)
{
    // The non-throwing parse: invalid JSON, including invalid UTF-8, gives a discarded value.
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return fromJson(json);
}

std::optional<SignalMessage> SignalMessage::tryParse(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return tryParse(std::string_view(bytes.constData(), size_t(bytes.size())));
}
