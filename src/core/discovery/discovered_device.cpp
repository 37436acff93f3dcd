// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/discovery/discovered_device.h"

#include "core/protocol/json.h"

#include <QStringDecoder>
#include <limits>

using glimmora::Json;

namespace {

// Absent and null both leave `out` alone; false for a present value of another type.
bool readText(const Json &object, const char *key, QString &out)
{
    // Absent or null returns true without touching `out`, so the caller's default stands: "name":
    // null keeps "Bilinmeyen Cihaz".
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = QString::fromStdString(it->get_ref<const std::string &>());
    return true;
}

bool readInteger(const Json &object, const char *key, qint64 &out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    // nlohmann reports any non-negative integer as unsigned, so that case comes first; a value
    // such as 2^63 is rejected rather than wrapping negative.
    if (it->is_number_unsigned()) {
        // Beyond a signed 64-bit integer it is no port either.
        if (it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max()))
            return false;
        out = qint64(it->get<std::uint64_t>());
        return true;
    }
    // A number with a fraction (8788.5), text or a boolean fails here and rejects the beacon.
    if (!it->is_number_integer())
        return false;
    out = it->get<qint64>();
    return true;
}

} // namespace

DiscoveredDevice::DiscoveredDevice(QString id, QString name, QString address, qint64 port,
                                   QString role, QDateTime lastSeen)
    : _id(std::move(id)), _name(std::move(name)), _address(std::move(address)), _port(port),
      _role(std::move(role)), _lastSeen(std::move(lastSeen))
{}

QString DiscoveredDevice::endpoint() const
{
    return _address + u':' + QString::number(_port);
}

nlohmann::ordered_json DiscoveredDevice::toJson() const
{
    return Json{{"id", _id.toStdString()},
                {"name", _name.toStdString()},
                {"port", _port},
                {"role", _role.toStdString()}};
}

std::optional<DiscoveredDevice>
DiscoveredDevice::tryParse(const QString &text, const QString &sourceAddress, QDateTime seen)
{
    const QByteArray bytes = text.toUtf8();
    // With no callback and exceptions off, bad JSON gives a discarded value, which is no object; a
    // top-level array or number is rejected the same way.
    const Json json = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    QString name = QStringLiteral("Bilinmeyen Cihaz");
    QString role = QStringLiteral("receiver");
    qint64 port = defaultPort;
    QString idText;
    // Reading stops at the first member of the wrong type; the port is read first so that the
    // default id can use it.
    if (!readText(json, "name", name) || !readInteger(json, "port", port) ||
        !readText(json, "role", role) || !readText(json, "id", idText))
        return std::nullopt;
    const auto idIt = json.find("id");
    if (idIt == json.end() || idIt->is_null())
        idText = sourceAddress + u':' + QString::number(port);
    return DiscoveredDevice(idText, name, sourceAddress, port, role, std::move(seen));
}

std::optional<DiscoveredDevice> DiscoveredDevice::fromDatagram(const QByteArray &payload,
                                                               const QString &sourceAddress,
                                                               QDateTime seen)
{
    // Stateless keeps no partial byte sequence between calls, and checking hasError() rejects the
    // datagram instead of keeping text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(payload);
    if (decoder.hasError())
        return std::nullopt;
    return tryParse(text, sourceAddress, std::move(seen));
}
