// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/sdp/answer_codecs.h"

#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/sdp/sdp_media_lines.h"

#include <QByteArray>

namespace gstx {

namespace {

bool factoryInstalled(const char *name)
{
    ObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
    return factory != nullptr;
}

GstWebRTCRTPTransceiver *transceiverForMline(GstElement *webrtcbin, guint mline)
{
    GstWebRTCRTPTransceiver *found = nullptr;
    g_signal_emit_by_name(webrtcbin, "get-transceiver", gint(mline), &found);
    return found; // transfer full, or null
}

// The header extensions we answer: the ones webrtcbin uses to route packets, and the one that
// gives the sender bandwidth feedback.
bool isKnownExtension(const char *uri)
{
    static const char *const known[] = {
        "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
        "urn:ietf:params:rtp-hdrext:sdes:mid",
        "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
        "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id",
    };
    for (const char *k : known) {
        if (uri && g_str_equal(uri, k))
            return true;
    }
    return false;
}

// Keeps what describes the codec (name, clock, format parameters, feedback) and the header
// extensions we use; drops what belongs to the media line or to the sender's streams (ICE, SSRCs,
// other payload types' attributes), which webrtcbin would otherwise copy into the answer.
void keepCodecFields(GstStructure *s)
{
    gst_structure_filter_and_map_in_place(
        s,
        [](GQuark id, GValue *value, gpointer) -> gboolean {
            const char *name = g_quark_to_string(id);
            if (g_str_has_prefix(name, "a-") || g_str_has_prefix(name, "ssrc-") ||
                g_str_has_prefix(name, "x-"))
                return FALSE;
            if (g_str_has_prefix(name, "extmap-")) {
                const char *uri = G_VALUE_HOLDS_STRING(value) ? g_value_get_string(value) : nullptr;
                return isKnownExtension(uri);
            }
            return TRUE;
        },
        nullptr);
}

// A transceiver webrtcbin makes for an offered line starts without NACK: its answer would then
// strike "nack" and the RTX format from the offer, the sender would never hear of a lost packet,
// and the picture would stay broken until the next keyframe. With it, the answer keeps both and
// the jitter buffer asks for what is missing.
void askForRetransmissions(GstWebRTCRTPTransceiver *transceiver)
{
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

} // namespace

bool isDecodableEncoding(const QString &media, const QString &encodingName)
{
    const QString name = encodingName.toUpper();
    if (media == QLatin1String("audio"))
        return name == QLatin1String("OPUS") && factoryInstalled("opusdec");
    if (media != QLatin1String("video"))
        return false;
    if (name == QLatin1String("H264"))
        return factoryInstalled("rtph264depay") &&
               (factoryInstalled("avdec_h264") || factoryInstalled("openh264dec"));
    if (name == QLatin1String("VP8"))
        return factoryInstalled("rtpvp8depay") && factoryInstalled("vp8dec");
    if (name == QLatin1String("VP9"))
        return factoryInstalled("rtpvp9depay") && factoryInstalled("vp9dec");
    return false;
}

void preferDecodableCodecs(GstElement *webrtcbin, const QString &offerSdp)
{
    const SdpMessagePtr sdp = parseSdp(offerSdp);
    if (!sdp)
        return;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp.get()); ++i) {
        const GstSDPMedia *media = gst_sdp_message_get_media(sdp.get(), i);
        const QString kind = QString::fromUtf8(gst_sdp_media_get_media(media));
        ObjectPtr<GstWebRTCRTPTransceiver> transceiver(transceiverForMline(webrtcbin, i));
        const bool video = kind == QLatin1String("video");
        if (transceiver && video)
            askForRetransmissions(transceiver.get());
        if (transceiver) {
            GstCaps *rawExisting = nullptr;
            g_object_get(transceiver.get(), "codec-preferences", &rawExisting, nullptr);
            CapsPtr existing(rawExisting);
            if (existing && !gst_caps_is_any(existing.get()) && !gst_caps_is_empty(existing.get()))
                continue; // someone chose already
        }

        CapsPtr preferred(gst_caps_new_empty());
        for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
            const int pt = QByteArray(gst_sdp_media_get_format(media, f)).toInt();
            CapsPtr caps(gst_sdp_media_get_caps_from_media(media, pt));
            if (!caps || gst_caps_get_size(caps.get()) == 0)
                continue;
            caps.reset(gst_caps_make_writable(caps.release()));
            if (gst_sdp_media_attributes_to_caps(media, caps.get()) != GST_SDP_OK)
                continue;
            GstStructure *s = gst_caps_get_structure(caps.get(), 0);
            gst_structure_set_name(s, "application/x-rtp");
            gst_structure_set(s, "media", G_TYPE_STRING, kind.toUtf8().constData(), nullptr);
            const char *encoding = gst_structure_get_string(s, "encoding-name");
            if (!encoding || !isDecodableEncoding(kind, QString::fromUtf8(encoding)))
                continue;
            keepCodecFields(s);
            gst_caps_append(preferred.get(), caps.release());
        }
        if (gst_caps_is_empty(preferred.get()))
            continue; // webrtcbin will answer as it likes; the media is not played
        if (transceiver) {
            g_object_set(transceiver.get(), "codec-preferences", preferred.get(), nullptr);
        } else {
            // webrtcbin makes a transceiver for an offered line only while answering, and then
            // takes any unassociated one whose codecs fit: this one.
            GstWebRTCRTPTransceiver *added = nullptr;
            g_signal_emit_by_name(webrtcbin, "add-transceiver",
                                  GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, preferred.get(),
                                  &added);
            ObjectPtr<GstWebRTCRTPTransceiver> owned(added);
            if (owned && video)
                askForRetransmissions(owned.get());
        }
    }
}

} // namespace gstx
