// libFuzzer target for what a beacon listener does with a datagram from the LAN: strict UTF-8,
// then the beacon reader. Whatever the bytes, nothing may crash, and a device that comes out must
// be consistent with its own JSON form.

#include "core/discovery/discovered_device.h"
#include "core/discovery/discovery_service.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The listener never parses more than this; larger inputs only slow the fuzzer down.
    if (size > std::size_t(DiscoveryService::maxDatagramSize))
        return 0;
    const QByteArray payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto device = DiscoveredDevice::fromDatagram(payload, QStringLiteral("10.0.0.7"));
    if (!device)
        return 0;
    if (device->address() != QStringLiteral("10.0.0.7"))
        std::abort();
    // Written back and read again, the device is the same device with the same members.
    const std::string json =
        device->toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    const auto again =
        DiscoveredDevice::tryParse(QString::fromStdString(json), QStringLiteral("10.0.0.7"));
    if (!again || again->id() != device->id() || again->name() != device->name() ||
        again->port() != device->port() || again->role() != device->role())
        std::abort();
    return 0;
}
