// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Feeds arbitrary datagrams to what a beacon listener does with one from the LAN (strict UTF-8,
// then the beacon reader), and checks that a device that comes out is consistent with its own
// JSON form.

#include "core/discovery/discovered_device.h"
#include "core/discovery/discovery_service.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The listener never reads more than this; larger inputs would only slow the fuzzer down.
    if (size > std::size_t(DiscoveryService::maxDatagramSize))
        return 0;
    const QString source = QStringLiteral("10.0.0.7");
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto device = DiscoveredDevice::fromDatagram(payload, source);
    if (!device)
        return 0;

    // The address is always the datagram's, never the beacon's.
    FUZZ_CHECK(device->address() == source);
    FUZZ_CHECK(device->endpoint() == source + u':' + QString::number(device->port()));

    // Written back in the beacon's shape and read again, it is the same device, member by member.
    const std::string json =
        device->toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const auto again = DiscoveredDevice::fromDatagram(QByteArray::fromStdString(json), source);
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->id() == device->id());
    FUZZ_CHECK(again->name() == device->name());
    FUZZ_CHECK(again->port() == device->port());
    FUZZ_CHECK(again->role() == device->role());
    return 0;
}
