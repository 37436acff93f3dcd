// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

namespace rtc {

// One entry of a statistics report, shaped after the W3C WebRTC statistics: an id, a type
// ("inbound-rtp", "outbound-rtp", "remote-inbound-rtp", "codec", ...) and the members of that
// type under their W3C names ("bytesSent", "packetsLost", "roundTripTime" in seconds, ...).
// Members the engine does not know are absent; an engine may add members of its own.
struct RTCStats
{
    QString id;
    QString type;
    double timestamp = 0; // milliseconds
    nlohmann::ordered_json members = nlohmann::ordered_json::object();

    // A member as a number, or `fallback` when it is absent or not a number.
    double number(const char *name, double fallback = 0) const
    {
        const auto it = members.find(name);
        return it != members.end() && it->is_number() ? it->get<double>() : fallback;
    }
    QString text(const char *name) const
    {
        const auto it = members.find(name);
        return it != members.end() && it->is_string()
                   ? QString::fromStdString(it->get<std::string>())
                   : QString();
    }
    bool has(const char *name) const { return members.contains(name); }
};

using RTCStatsReport = std::vector<RTCStats>;

// The entry with `id`, or null.
inline const RTCStats *findStats(const RTCStatsReport &report, const QString &id)
{
    for (const auto &s : report) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

} // namespace rtc
