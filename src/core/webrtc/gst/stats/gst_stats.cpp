// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/stats/gst_stats.h"

#include <gst/webrtc/webrtc.h>

namespace gstx {

namespace {

using Json = nlohmann::ordered_json;

// Maps webrtcbin's stats type enum to the W3C type string. Any value not listed here gives
// "unknown".
QString typeName(int type)
{
    switch (type) {
    case GST_WEBRTC_STATS_CODEC:
        return QStringLiteral("codec");
    case GST_WEBRTC_STATS_INBOUND_RTP:
        return QStringLiteral("inbound-rtp");
    case GST_WEBRTC_STATS_OUTBOUND_RTP:
        return QStringLiteral("outbound-rtp");
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
        return QStringLiteral("remote-inbound-rtp");
    case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP:
        return QStringLiteral("remote-outbound-rtp");
    case GST_WEBRTC_STATS_CSRC:
        return QStringLiteral("csrc");
    case GST_WEBRTC_STATS_PEER_CONNECTION:
        return QStringLiteral("peer-connection");
    case GST_WEBRTC_STATS_DATA_CHANNEL:
        return QStringLiteral("data-channel");
    case GST_WEBRTC_STATS_STREAM:
        return QStringLiteral("stream");
    case GST_WEBRTC_STATS_TRANSPORT:
        return QStringLiteral("transport");
    case GST_WEBRTC_STATS_CANDIDATE_PAIR:
        return QStringLiteral("candidate-pair");
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
        return QStringLiteral("local-candidate");
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE:
        return QStringLiteral("remote-candidate");
    case GST_WEBRTC_STATS_CERTIFICATE:
        return QStringLiteral("certificate");
    default:
        return QStringLiteral("unknown");
    }
}

// This is declared ahead because valueToJson and toJson call each other to descend into nested
// structures.
Json toJson(const GstStructure *s);

// Returns null for a null string and for every type not listed, such as arrays and enums. toJson
// then leaves that field out.
Json valueToJson(const GValue *value)
{
    const GType type = G_VALUE_TYPE(value);
    if (type == G_TYPE_STRING) {
        const char *text = g_value_get_string(value);
        return text ? Json(text) : Json();
    }
    if (type == G_TYPE_BOOLEAN)
        return Json(bool(g_value_get_boolean(value)));
    if (type == G_TYPE_INT)
        return Json(g_value_get_int(value));
    if (type == G_TYPE_UINT)
        return Json(g_value_get_uint(value));
    if (type == G_TYPE_INT64)
        return Json(g_value_get_int64(value));
    if (type == G_TYPE_UINT64)
        return Json(g_value_get_uint64(value));
    if (type == G_TYPE_DOUBLE)
        return Json(g_value_get_double(value));
    // Floats are widened to double so that the JSON holds one kind of floating-point number.
    if (type == G_TYPE_FLOAT)
        return Json(double(g_value_get_float(value)));
    if (type == GST_TYPE_STRUCTURE)
        return toJson(gst_value_get_structure(value));
    return Json(); // arrays and enums: nothing a report reader needs
}

// A null structure gives an empty object. Each kept field is stored under its camelCase name, so
// nested structures are renamed the same way at every depth.
Json toJson(const GstStructure *s)
{
    Json out = Json::object();
    if (!s)
        return out;
    const int n = gst_structure_n_fields(s);
    for (int i = 0; i < n; ++i) {
        const char *name = gst_structure_nth_field_name(s, i);
        const Json value = valueToJson(gst_structure_get_value(s, name));
        if (!value.is_null())
            out[camelCase(name).toStdString()] = value;
    }
    return out;
}

} // namespace

// A '-' or '_' makes the next character upper-case, but only once something has been written.
// "packets-lost" gives "packetsLost", "-foo" gives "foo", "a--b" gives "aB" and a trailing "-" is
// dropped. A null pointer gives an empty string.
QString camelCase(const char *kebab)
{
    QString out;
    bool upper = false;
    for (const char *c = kebab; c && *c; ++c) {
        if (*c == '-' || *c == '_') {
            upper = !out.isEmpty();
            continue;
        }
        out += upper ? QChar::fromLatin1(*c).toUpper() : QChar::fromLatin1(*c);
        upper = false;
    }
    return out;
}

// A null reply gives an empty report. Only fields whose value is a structure become entries, each
// with the field name as its id.
rtc::RTCStatsReport statsReportFromStructure(const GstStructure *reply)
{
    rtc::RTCStatsReport report;
    if (!reply)
        return report;
    const int n = gst_structure_n_fields(reply);
    for (int i = 0; i < n; ++i) {
        const char *name = gst_structure_nth_field_name(reply, i);
        const GValue *value = gst_structure_get_value(reply, name);
        if (!value || G_VALUE_TYPE(value) != GST_TYPE_STRUCTURE)
            continue;
        const GstStructure *entry = gst_value_get_structure(value);
        rtc::RTCStats stats;
        stats.id = QString::fromUtf8(name);
        GstWebRTCStatsType type = GstWebRTCStatsType(0);
        // If the "type" field is missing or is not that enum type, the type is "unknown".
        if (gst_structure_get_enum(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, (gint *)&type))
            stats.type = typeName(type);
        else
            stats.type = QStringLiteral("unknown");
        // If there is no double "timestamp", stats.timestamp keeps the value it was built with.
        gst_structure_get_double(entry, "timestamp", &stats.timestamp);
        stats.members = toJson(entry);
        // These three names pass through camelCase unchanged and already have their own RTCStats
        // fields, so they are removed from members. Erasing a missing key does nothing.
        stats.members.erase("type");
        stats.members.erase("id");
        stats.members.erase("timestamp");
        report.push_back(std::move(stats));
    }
    return report;
}

} // namespace gstx
