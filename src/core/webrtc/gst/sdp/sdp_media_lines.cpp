// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/sdp/sdp_media_lines.h"

#include "core/webrtc/gst/base/gst_ptr.h"

#include <QStringList>

namespace gstx {

// Empty text returns null without calling the parser, as does any parse failure. The returned
// pointer owns the parsed message.
SdpMessagePtr parseSdp(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    GstSDPMessage *raw = nullptr;
    if (utf8.isEmpty() || gst_sdp_message_new_from_text(utf8.constData(), &raw) != GST_SDP_OK)
        return {};
    return SdpMessagePtr(raw);
}

// Returns one entry per m= line, in offer order. Unparseable text gives an empty vector.
std::vector<SdpMediaLine> sdpMediaLines(const QString &sdp)
{
    std::vector<SdpMediaLine> lines;
    const SdpMessagePtr message = parseSdp(sdp);
    if (!message)
        return lines;
    for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i) {
        const GstSDPMedia *media = gst_sdp_message_get_media(message.get(), i);
        SdpMediaLine line;
        line.kind = QString::fromUtf8(gst_sdp_media_get_media(media));
        if (const char *mid = gst_sdp_media_get_attribute_val(media, "mid"))
            line.mid = QString::fromUtf8(mid);
        // Only the first msid attribute is read, as "<stream> <track>". A stream of "-" leaves
        // streamId empty; for example, "- abc" gives an empty streamId and trackId "abc".
        if (const char *msid = gst_sdp_media_get_attribute_val(media, "msid")) {
            const QStringList parts =
                QString::fromUtf8(msid).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (!parts.isEmpty() && parts[0] != QLatin1String("-"))
                line.streamId = parts[0];
            if (parts.size() > 1)
                line.trackId = parts[1];
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace gstx
