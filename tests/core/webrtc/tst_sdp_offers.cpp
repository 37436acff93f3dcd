// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The session description work of the receiving side, on offers as browsers and other stacks
// write them: which media lines a description has (mids, streams, tracks), which offered codecs
// the answer prefers (decodable ones only, in the offer's order; the answer takes the first, with
// the retransmission format the offer pairs with it), and the codec preferences a sender asks for.
#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/encode/h264_encoder.h"
#include "core/webrtc/gst/sdp/answer_codecs.h"
#include "core/webrtc/gst/sdp/bundle_credentials.h"
#include "core/webrtc/gst/sdp/sdp_media_lines.h"
#include "core/webrtc/gst/sdp/sender_capabilities.h"
#include "independent_stack_offer.h"

#include <QTest>

namespace {

// Checks the receiving side's offer handling against sample offer texts and a live webrtcbin. The
// sample offers are kept as LF text and turned into CRLF on demand, and helpers splice a different
// video format list or a data channel line into them. Answerer wraps a webrtcbin in a pipeline at
// READY; it sets a remote offer after unifying the bundle's credentials, then reads back each
// transceiver's codec preferences and the answer webrtcbin writes. summary and answerLine reduce
// caps and answer media lines to short strings that the data rows compare against. Tests that need
// webrtcbin or decoders skip when GStreamer lacks their element factories, and initTestCase must
// run first so GStreamer is initialised.
QString crlf(const char *lines)
{
    return QString::fromLatin1(lines).replace(QLatin1Char('\n'), QLatin1String("\r\n"));
}

// Chromium sharing a screen with its sound: the sound's line first, every codec it has, with
// retransmission formats after each video codec, RED and ULPFEC at the end, and AV1, which this
// engine cannot decode.
const char *const chromiumOfferText = R"(v=0
o=- 7190356487451283629 2 IN IP4 127.0.0.1
s=-
t=0 0
a=group:BUNDLE 0 1
a=extmap-allow-mixed
a=msid-semantic: WMS 4c3b9f8e-2a61-4d7c-9e05-b8f1a2c3d4e5
m=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=ice-ufrag:q3Zt
a=ice-pwd:Vb7kR2nXy8LpQ4sW1mTz9hJd
a=ice-options:trickle
a=fingerprint:sha-256 3F:9A:1C:7E:52:B8:04:D6:6A:E1:93:2F:C5:78:0B:4D:A2:16:E9:5C:83:7F:30:BD:49:C2:6E:15:F8:A7:0D:91
a=setup:actpass
a=mid:0
a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level
a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time
a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid
a=sendrecv
a=msid:4c3b9f8e-2a61-4d7c-9e05-b8f1a2c3d4e5 0e6f2a1b-7c8d-4e9f-a0b1-c2d3e4f5a6b7
a=rtcp-mux
a=rtcp-rsize
a=rtpmap:111 opus/48000/2
a=rtcp-fb:111 transport-cc
a=fmtp:111 minptime=10;useinbandfec=1
a=rtpmap:63 red/48000/2
a=fmtp:63 111/111
a=rtpmap:9 G722/8000
a=rtpmap:0 PCMU/8000
a=rtpmap:8 PCMA/8000
a=rtpmap:13 CN/8000
a=rtpmap:110 telephone-event/48000
a=rtpmap:126 telephone-event/8000
a=ssrc:2805434147 cname:hQ3pX9tLw2vN8kRf
a=ssrc:2805434147 msid:4c3b9f8e-2a61-4d7c-9e05-b8f1a2c3d4e5 0e6f2a1b-7c8d-4e9f-a0b1-c2d3e4f5a6b7
m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 105 106 107 98 99 45 46 116 117 118
c=IN IP4 0.0.0.0
a=rtcp:9 IN IP4 0.0.0.0
a=ice-ufrag:q3Zt
a=ice-pwd:Vb7kR2nXy8LpQ4sW1mTz9hJd
a=ice-options:trickle
a=fingerprint:sha-256 3F:9A:1C:7E:52:B8:04:D6:6A:E1:93:2F:C5:78:0B:4D:A2:16:E9:5C:83:7F:30:BD:49:C2:6E:15:F8:A7:0D:91
a=setup:actpass
a=mid:1
a=extmap:14 urn:ietf:params:rtp-hdrext:toffset
a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time
a=extmap:13 urn:3gpp:video-orientation
a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01
a=extmap:5 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay
a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid
a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id
a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id
a=sendrecv
a=msid:4c3b9f8e-2a61-4d7c-9e05-b8f1a2c3d4e5 9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d
a=rtcp-mux
a=rtcp-rsize
a=rtpmap:96 VP8/90000
a=rtcp-fb:96 goog-remb
a=rtcp-fb:96 transport-cc
a=rtcp-fb:96 ccm fir
a=rtcp-fb:96 nack
a=rtcp-fb:96 nack pli
a=rtpmap:97 rtx/90000
a=fmtp:97 apt=96
a=rtpmap:102 H264/90000
a=rtcp-fb:102 goog-remb
a=rtcp-fb:102 transport-cc
a=rtcp-fb:102 ccm fir
a=rtcp-fb:102 nack
a=rtcp-fb:102 nack pli
a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f
a=rtpmap:103 rtx/90000
a=fmtp:103 apt=102
a=rtpmap:104 H264/90000
a=rtcp-fb:104 goog-remb
a=rtcp-fb:104 transport-cc
a=rtcp-fb:104 ccm fir
a=rtcp-fb:104 nack
a=rtcp-fb:104 nack pli
a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f
a=rtpmap:105 rtx/90000
a=fmtp:105 apt=104
a=rtpmap:106 H264/90000
a=rtcp-fb:106 goog-remb
a=rtcp-fb:106 transport-cc
a=rtcp-fb:106 ccm fir
a=rtcp-fb:106 nack
a=rtcp-fb:106 nack pli
a=fmtp:106 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f
a=rtpmap:107 rtx/90000
a=fmtp:107 apt=106
a=rtpmap:98 VP9/90000
a=rtcp-fb:98 goog-remb
a=rtcp-fb:98 transport-cc
a=rtcp-fb:98 ccm fir
a=rtcp-fb:98 nack
a=rtcp-fb:98 nack pli
a=fmtp:98 profile-id=0
a=rtpmap:99 rtx/90000
a=fmtp:99 apt=98
a=rtpmap:45 AV1/90000
a=rtcp-fb:45 goog-remb
a=rtcp-fb:45 transport-cc
a=rtcp-fb:45 ccm fir
a=rtcp-fb:45 nack
a=rtcp-fb:45 nack pli
a=fmtp:45 level-idx=5;profile=0;tier=0
a=rtpmap:46 rtx/90000
a=fmtp:46 apt=45
a=rtpmap:116 red/90000
a=rtpmap:117 rtx/90000
a=fmtp:117 apt=116
a=rtpmap:118 ulpfec/90000
a=ssrc-group:FID 1397265743 3560112208
a=ssrc:1397265743 cname:hQ3pX9tLw2vN8kRf
a=ssrc:1397265743 msid:4c3b9f8e-2a61-4d7c-9e05-b8f1a2c3d4e5 9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d
a=ssrc:3560112208 cname:hQ3pX9tLw2vN8kRf
a=ssrc:3560112208 msid:4c3b9f8e-2a61-4d7c-9e05-b8f1a2c3d4e5 9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d
)";

// An aiortc-style offer: the video line first (VP8, then two H.264 profiles, each with its
// retransmission format), Opus before G.711, and each bundled line with ICE credentials, a port
// and candidates of its own.
const char *const aiortcOfferText = R"(v=0
o=- 3914508190 3914508190 IN IP4 0.0.0.0
s=-
t=0 0
a=group:BUNDLE 0 1
a=msid-semantic:WMS *
m=video 46389 UDP/TLS/RTP/SAVPF 97 98 99 100 101 102
c=IN IP4 127.0.0.1
a=sendrecv
a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid
a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time
a=mid:0
a=msid:0b4e6f2c-93d1-4a7e-8f05-6c2d9b1e3a47 e5d4c3b2-a190-4f8e-b7d6-c5b4a3928170
a=rtcp:9 IN IP4 0.0.0.0
a=rtcp-mux
a=ssrc-group:FID 2914653820 1730582947
a=ssrc:2914653820 cname:7c1f0e2d-5b3a-4c98-a6e7-2f1d0c9b8a76
a=ssrc:1730582947 cname:7c1f0e2d-5b3a-4c98-a6e7-2f1d0c9b8a76
a=rtpmap:97 VP8/90000
a=rtcp-fb:97 nack
a=rtcp-fb:97 nack pli
a=rtcp-fb:97 goog-remb
a=rtpmap:98 rtx/90000
a=fmtp:98 apt=97
a=rtpmap:99 H264/90000
a=rtcp-fb:99 nack
a=rtcp-fb:99 nack pli
a=rtcp-fb:99 goog-remb
a=fmtp:99 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f
a=rtpmap:100 rtx/90000
a=fmtp:100 apt=99
a=rtpmap:101 H264/90000
a=rtcp-fb:101 nack
a=rtcp-fb:101 nack pli
a=rtcp-fb:101 goog-remb
a=fmtp:101 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f
a=rtpmap:102 rtx/90000
a=fmtp:102 apt=101
a=candidate:3d9c71a0e5b24f68a1c0d7e9b3f5a2c4 1 udp 2130706431 127.0.0.1 46389 typ host
a=end-of-candidates
a=ice-ufrag:Rk2v
a=ice-pwd:T8mW3qZx6cNf1bLs9yHd4p
a=fingerprint:sha-256 6E:21:B4:0F:9C:53:A7:18:D2:4B:E6:3A:95:7C:0E:F1:28:B9:64:DA:13:5F:C0:8E:47:A2:39:D6:1B:F5:70:8C
a=setup:actpass
m=audio 52207 UDP/TLS/RTP/SAVPF 96 0 8
c=IN IP4 127.0.0.1
a=sendrecv
a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid
a=mid:1
a=msid:0b4e6f2c-93d1-4a7e-8f05-6c2d9b1e3a47 6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d
a=rtcp:9 IN IP4 0.0.0.0
a=rtcp-mux
a=ssrc:3377190264 cname:7c1f0e2d-5b3a-4c98-a6e7-2f1d0c9b8a76
a=rtpmap:96 opus/48000/2
a=rtpmap:0 PCMU/8000
a=rtpmap:8 PCMA/8000
a=candidate:a84f0c1e7d3b9265f0e1c2d3b4a59687 1 udp 2130706431 127.0.0.1 52207 typ host
a=end-of-candidates
a=ice-ufrag:Jq7e
a=ice-pwd:Hc5nV0rKx2mPz8wBt3gLs6
a=fingerprint:sha-256 6E:21:B4:0F:9C:53:A7:18:D2:4B:E6:3A:95:7C:0E:F1:28:B9:64:DA:13:5F:C0:8E:47:A2:39:D6:1B:F5:70:8C
a=setup:actpass
)";

// Chromium's data channel line, after the media, in the same bundle.
const char *const dataChannelLine = R"(m=application 9 UDP/DTLS/SCTP webrtc-datachannel
c=IN IP4 0.0.0.0
a=ice-ufrag:q3Zt
a=ice-pwd:Vb7kR2nXy8LpQ4sW1mTz9hJd
a=ice-options:trickle
a=fingerprint:sha-256 3F:9A:1C:7E:52:B8:04:D6:6A:E1:93:2F:C5:78:0B:4D:A2:16:E9:5C:83:7F:30:BD:49:C2:6E:15:F8:A7:0D:91
a=setup:actpass
a=mid:2
a=sctp-port:5000
a=max-message-size:262144
)";

// Built fresh from the LF template on each call, so a caller may edit the returned text without
// touching other rows.
QString chromiumOffer()
{
    return crlf(chromiumOfferText);
}

// The CRLF form of the aiortc template; the "line endings without CR" row uses the template
// directly instead.
QString aiortcOffer()
{
    return crlf(aiortcOfferText);
}

// The Chromium offer with its video line's format list replaced.
QString chromiumVideoFormats(const char *formats)
{
    // The replace matches only this exact format list, so if the template's m=video line changes
    // the text comes back unchanged. Only the list is swapped: the rtpmap and fmtp lines of
    // dropped payloads stay. For example, "35 96 97 102 103" yields "m=video 9 UDP/TLS/RTP/SAVPF
    // 35 96 97 102 103" with rtpmaps for 104 to 118 still present.
    return chromiumOffer().replace(
        QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 105 106 107 98 99 45 46 "
                       "116 117 118"),
        QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF ") + QLatin1String(formats));
}

QString chromiumWithDataChannel()
{
    // The search includes the CRLF so it matches the converted text. Mid 2 joins the bundle group
    // to match the appended line's a=mid:2. The template ends in a newline, so after conversion
    // the offer ends in CRLF and the application line starts on a line of its own.
    return chromiumOffer().replace(QStringLiteral("a=group:BUNDLE 0 1\r\n"),
                                   QStringLiteral("a=group:BUNDLE 0 1 2\r\n")) +
           crlf(dataChannelLine);
}

// "<ENCODING>/<pt>" of each structure of `caps`, space-separated, prefixed with the media.
QString summary(const GstCaps *caps)
{
    // For example, caps holding one OPUS structure with payload 111 and media "audio" give "audio:
    // OPUS/111".
    QStringList parts;
    QString media;
    // Caps with no structures give ": " with nothing after it.
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *s = gst_caps_get_structure(caps, i);
        // Stays -1 when a structure has no payload field, giving "<ENCODING>/-1".
        int payload = -1;
        gst_structure_get_int(s, "payload", &payload);
        // The media shown is taken from the last structure that names one.
        if (const char *m = gst_structure_get_string(s, "media"))
            media = QString::fromUtf8(m);
        parts << QString::fromUtf8(gst_structure_get_string(s, "encoding-name")) +
                     QLatin1Char('/') + QString::number(payload);
    }
    return media + QStringLiteral(": ") + parts.join(QLatin1Char(' '));
}

// A media line of an answer: its codecs in order as "<ENCODING>/<pt>", a retransmission format
// as "rtx/<pt>><the payload it repairs>", and "nack" in front when the first codec asks for
// lost packets. "*" for a line that is not audio or video.
QString answerLine(const GstSDPMedia *media)
{
    // A data channel line ("application") falls into the "*" case.
    const QString kind = QString::fromUtf8(gst_sdp_media_get_media(media));
    if (kind != QLatin1String("audio") && kind != QLatin1String("video"))
        return QStringLiteral("*");
    QStringList parts;
    // Formats are walked in the answer's order, so the first entry is the codec webrtcbin chose.
    for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
        // QByteArray::toInt gives 0 for a format that is not a number.
        const int pt = QByteArray(gst_sdp_media_get_format(media, f)).toInt();
        // GStreamer builds caps from the line's rtpmap and fmtp for this payload type.
        gstx::CapsPtr caps(gst_sdp_media_get_caps_from_media(media, pt));
        // A listed payload with no rtpmap yields no usable caps and is shown as "?/<pt>".
        if (!caps || gst_caps_get_size(caps.get()) == 0) {
            parts << QStringLiteral("?/") + QString::number(pt);
            continue;
        }
        const GstStructure *s = gst_caps_get_structure(caps.get(), 0);
        const QString encoding = QString::fromUtf8(gst_structure_get_string(s, "encoding-name"));
        // GStreamer gives encoding names in upper case, which is why the offer's "opus" and "rtx"
        // are compared and expected as "OPUS" and "RTX".
        if (encoding == QLatin1String("RTX")) {
            const char *apt = gst_structure_get_string(s, "apt");
            // apt comes from the fmtp line, so "a=fmtp:97 apt=96" gives "rtx/97>96"; without it
            // the result is "rtx/97>?".
            parts << QStringLiteral("rtx/%1>%2").arg(pt).arg(QString::fromUtf8(apt ? apt : "?"));
            continue;
        }
        // Only the first format's feedback is checked, so "nack" comes before the chosen codec
        // alone, as in "nack VP8/96 rtx/97>96".
        if (f == 0 && gst_structure_has_field(s, "rtcp-fb-nack"))
            parts << QStringLiteral("nack");
        parts << encoding + QLatin1Char('/') + QString::number(pt);
    }
    return parts.join(QLatin1Char(' '));
}

// A webrtcbin on its own, as a connection makes it, that takes offers and writes answers. Its
// promises are waited for on this thread: webrtcbin replies from its own.
class Answerer
{
public:
    // gst_object_ref_sink turns the new pipeline's floating reference into one the member owns.
    Answerer()
        : _pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)))),
          _webrtc(gstx::makeElement("webrtcbin"))
    {
        // Without a webrtcbin factory the pipeline stays empty and in NULL; the tests that build
        // an Answerer skip earlier when the factory is missing.
        if (!_webrtc)
            return;
        // With max-bundle, every line of a bundled offer shares one transport, as the offers here
        // ask.
        g_object_set(_webrtc.get(), "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        gst_bin_add(GST_BIN(_pipeline.get()), _webrtc.get()); // the bin takes its own reference
        // webrtcbin refuses every call until it is READY.
        gst_element_set_state(_pipeline.get(), GST_STATE_READY);
    }
    // The pipeline goes back to NULL before the members release their references. Members are
    // released in reverse order of declaration, _webrtc before _pipeline.
    ~Answerer() { gst_element_set_state(_pipeline.get(), GST_STATE_NULL); }

    GstElement *webrtc() const { return _webrtc.get(); }

    // As the connection sets a remote offer: the bundle's credentials unified first. Empty, or
    // what went wrong.
    QString setRemoteOffer(const QString &text)
    {
        GstSDPMessage *raw = nullptr;
        // The offer text is copied to UTF-8 just for the parse, so text that fails to parse leaves
        // webrtcbin untouched.
        if (gst_sdp_message_new_from_text(text.toUtf8().constData(), &raw) != GST_SDP_OK)
            return QStringLiteral("the offer does not parse");
        // Owns the parsed message until ownership passes to the session description below.
        gstx::SdpMessagePtr sdp(raw);
        // The aiortc offer gives each bundled line its own ICE username and password; the tests
        // expect webrtcbin to accept it once this step has run.
        gstx::unifyBundleCredentials(sdp.get());
        gstx::SessionDescriptionPtr offer(
            gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp.release()));
        // Blocks until webrtcbin replies to the promise.
        const gstx::StructurePtr reply = call("set-remote-description", offer.get());
        // Empty on success, so tests compare the result with QString().
        return errorOf(reply.get());
    }

    // webrtcbin's answer to the offer set, as text; empty when it gives none.
    QString createAnswer()
    {
        // create-answer is emitted with no options structure.
        const gstx::StructurePtr reply = call("create-answer", nullptr);
        GstWebRTCSessionDescription *raw = nullptr;
        // No reply (an interrupted or expired promise) leaves raw null, and an empty string is
        // returned.
        if (reply)
            gst_structure_get(reply.get(), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw,
                              nullptr);
        gstx::SessionDescriptionPtr answer(raw);
        if (!answer)
            return QString();
        // gst_sdp_message_as_text allocates the text, and StringPtr frees it after the copy into a
        // QString.
        gstx::StringPtr text(gst_sdp_message_as_text(answer->sdp));
        return QString::fromUtf8(text.get());
    }

    // The codec preferences of every transceiver that has any, in webrtcbin's order.
    QStringList preferences() const
    {
        // Transceivers without preferences leave no entry. In the "nothing decodable" row, for
        // example, only "audio: OPUS/111" remains although the offer has two lines.
        QStringList out;
        for (const auto &caps : preferenceCaps())
            out << summary(caps.get());
        return out;
    }

    std::vector<gstx::CapsPtr> preferenceCaps() const
    {
        std::vector<gstx::CapsPtr> out;
        // Indices are asked for from 0 upward, and the loop ends at the first index with no
        // transceiver.
        for (gint i = 0;; ++i) {
            GstWebRTCRTPTransceiver *raw = nullptr;
            g_signal_emit_by_name(_webrtc.get(), "get-transceiver", i, &raw);
            gstx::ObjectPtr<GstWebRTCRTPTransceiver> transceiver(raw);
            if (!transceiver)
                return out;
            GstCaps *prefs = nullptr;
            // g_object_get returns a reference to the caps, or null when none are set; `owned`
            // releases it.
            g_object_get(transceiver.get(), "codec-preferences", &prefs, nullptr);
            gstx::CapsPtr owned(prefs);
            // ANY and empty caps count as no preference and are left out of the result.
            if (owned && !gst_caps_is_any(owned.get()) && !gst_caps_is_empty(owned.get()))
                out.push_back(std::move(owned));
        }
    }

private:
    gstx::StructurePtr call(const char *signal, GstWebRTCSessionDescription *description)
    {
        // A promise with no callback is made so that gst_promise_wait can block this thread until
        // webrtcbin's own thread replies.
        GstPromise *promise = gst_promise_new();
        if (description)
            g_signal_emit_by_name(_webrtc.get(), signal, description, promise);
        else
            g_signal_emit_by_name(_webrtc.get(), signal, nullptr, promise);
        const GstPromiseResult result = gst_promise_wait(promise);
        gstx::StructurePtr reply;
        // Only a replied promise has a reply; any other result returns a null pointer.
        if (result == GST_PROMISE_RESULT_REPLIED)
            reply = gstx::copyStructure(gst_promise_get_reply(promise));
        gst_promise_unref(promise);
        return reply;
    }

    static QString errorOf(const GstStructure *reply)
    {
        // A null reply, or one without an "error" field, counts as success and gives an empty
        // string.
        if (!reply || !gst_structure_has_field(reply, "error"))
            return QString();
        GError *raw = nullptr;
        // gst_structure_get copies the GError, and ErrorPtr frees the copy.
        gst_structure_get(reply, "error", G_TYPE_ERROR, &raw, nullptr);
        gstx::ErrorPtr error(raw);
        // A reply whose error field yields no GError still reports something, so the caller never
        // mistakes it for success.
        return error ? QString::fromUtf8(error->message) : QStringLiteral("an error");
    }

    // Declared before _webrtc so it is released last, after the element it holds.
    gstx::ElementPtr _pipeline;
    gstx::ElementPtr _webrtc;
};

bool hasFactories(std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        // gst_element_factory_find returns a reference that ObjectPtr drops at the end of each
        // iteration. An empty list returns true.
        gstx::ObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
        if (!factory)
            return false;
    }
    return true;
}

// What the answer may decode: Opus, H.264, VP8 and VP9.
bool hasDecoders()
{
    // Each codec needs both its RTP depayloader and its decoder present, so a missing depayloader
    // counts as much as a missing decoder.
    return hasFactories({"opusdec", "rtph264depay", "avdec_h264", "rtpvp8depay", "vp8dec",
                         "rtpvp9depay", "vp9dec"});
}

} // namespace

// Lets QTest::addColumn and QFETCH carry the codec vector in codecPreferenceCaps' data rows.
Q_DECLARE_METATYPE(std::vector<rtc::RTCRtpCodecCapability>)

class SdpOffersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any test, so GStreamer is ready before a factory or element is looked up.
    void initTestCase()
    {
        // No arguments are passed, so GStreamer reads no options from the command line.
        gst_init(nullptr, nullptr);
        // Text from a peer must never trip GStreamer's own checks: a GLib critical aborts here.
        g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    }

    // Runs sdpMediaLines over whole sample offers, over single odd media lines, and over text that
    // is not a description.
    void mediaLines_data()
    {
        // The raw description text handed to sdpMediaLines.
        QTest::addColumn<QString>("sdp");
        // "<kind> <mid> <stream> <track>" per line, "-" for an empty value.
        QTest::addColumn<QStringList>("lines");
        // Both of the sample's media lines carry the same stream in their msid and differ only in
        // the track.
        const QString chromiumStream = QStringLiteral("4c3b9f8e-2a61-4d7c-9e05-b8f1a2c3d4e5");
        QTest::newRow("chromium: sound, then screen")
            << chromiumOffer()
            << QStringList{QStringLiteral("audio 0 ") + chromiumStream +
                               QStringLiteral(" 0e6f2a1b-7c8d-4e9f-a0b1-c2d3e4f5a6b7"),
                           QStringLiteral("video 1 ") + chromiumStream +
                               QStringLiteral(" 9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d")};
        // The application line has no msid, so its stream and track come out empty, printed as
        // "-".
        QTest::newRow("chromium with a data channel: no stream, no track")
            << chromiumWithDataChannel()
            << QStringList{QStringLiteral("audio 0 ") + chromiumStream +
                               QStringLiteral(" 0e6f2a1b-7c8d-4e9f-a0b1-c2d3e4f5a6b7"),
                           QStringLiteral("video 1 ") + chromiumStream +
                               QStringLiteral(" 9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"),
                           QStringLiteral("application 2 - -")};
        // Lines come out in the offer's order, so here video comes before audio.
        QTest::newRow("aiortc: screen, then sound")
            << aiortcOffer()
            << QStringList{QStringLiteral("video 0 0b4e6f2c-93d1-4a7e-8f05-6c2d9b1e3a47 "
                                          "e5d4c3b2-a190-4f8e-b7d6-c5b4a3928170"),
                           QStringLiteral("audio 1 0b4e6f2c-93d1-4a7e-8f05-6c2d9b1e3a47 "
                                          "6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d")};
        // Comes from the included header; its lines are expected in the order video, then audio.
        QTest::newRow("recorded independent stack")
            << independentStackOffer()
            << QStringList{QStringLiteral("video 0 6f0c2b1e-4d0a-4a8e-9f1b-2c7d1e5a9b30 "
                                          "0d8f4a62-5b9e-4c61-8a7f-3e2b9c1d4f57"),
                           QStringLiteral("audio 1 6f0c2b1e-4d0a-4a8e-9f1b-2c7d1e5a9b30 "
                                          "a3e1c7d9-2f4b-4e8a-b1c6-9d0e5f2a7b48")};
        // The same aiortc text with bare LF line ends is expected to give the same two lines.
        QTest::newRow("line endings without CR")
            << QString::fromLatin1(aiortcOfferText)
            << QStringList{QStringLiteral("video 0 0b4e6f2c-93d1-4a7e-8f05-6c2d9b1e3a47 "
                                          "e5d4c3b2-a190-4f8e-b7d6-c5b4a3928170"),
                           QStringLiteral("audio 1 0b4e6f2c-93d1-4a7e-8f05-6c2d9b1e3a47 "
                                          "6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d")};

        // Odd lines, one media line each after a plain session head.
        const QString head = QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
        // Payload 96 has no rtpmap; sdpMediaLines is expected to list the line regardless.
        const QString video = QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 96\r\n");
        // An msid whose stream part is "-" is expected to give an empty stream while the track is
        // kept.
        QTest::newRow("track without a stream (msid \"-\")")
            << head + video + QStringLiteral("a=mid:v\r\na=msid:- track-1\r\n")
            << QStringList{QStringLiteral("video v - track-1")};
        QTest::newRow("stream without a track")
            << head + video + QStringLiteral("a=mid:v\r\na=msid:stream-1\r\n")
            << QStringList{QStringLiteral("video v stream-1 -")};
        // Runs of spaces between the parts and a trailing space are expected to be dropped from
        // the ids.
        QTest::newRow("spaces around the msid's parts")
            << head + video + QStringLiteral("a=mid:v\r\na=msid:stream-1   track-1 \r\n")
            << QStringList{QStringLiteral("video v stream-1 track-1")};
        QTest::newRow("Firefox's braced ids are kept as they are")
            << head + video +
                   QStringLiteral("a=mid:v\r\na=msid:{7d3a0b4c-1e2f} {9c8b7a6d-5e4f}\r\n")
            << QStringList{QStringLiteral("video v {7d3a0b4c-1e2f} {9c8b7a6d-5e4f}")};
        // A line with neither attribute still appears, with its kind and three empty values.
        QTest::newRow("no mid and no msid")
            << head + video << QStringList{QStringLiteral("video - - -")};
        // Only the line's a=msid counts; a msid inside an a=ssrc attribute leaves stream and track
        // empty.
        QTest::newRow("stream only in an ssrc attribute (not read)")
            << head + video + QStringLiteral("a=mid:v\r\na=ssrc:1 msid:stream-1 track-1\r\n")
            << QStringList{QStringLiteral("video v - -")};
        // A port of 0 marks the audio line as rejected, yet it is still listed first, so positions
        // match the m-line indexes.
        QTest::newRow("a rejected line keeps its place")
            << head + QStringLiteral("m=audio 0 UDP/TLS/RTP/SAVPF 0\r\na=mid:a\r\n") + video +
                   QStringLiteral("a=mid:v\r\n")
            << QStringList{QStringLiteral("audio a - -"), QStringLiteral("video v - -")};
        // Each of these rows expects an empty list rather than a failure.
        QTest::newRow("session without media") << head << QStringList{};
        QTest::newRow("not a session description")
            << QStringLiteral("{\"type\":\"offer\"}") << QStringList{};
        QTest::newRow("empty") << QString() << QStringList{};
    }

    // Each parsed line is joined as "<kind> <mid> <stream> <track>" and compared as a whole list,
    // so order and count must match too.
    void mediaLines()
    {
        QFETCH(QString, sdp);
        QFETCH(QStringList, lines);
        QStringList got;
        // Empty values print as "-" so the expected strings keep four fields.
        auto orDash = [](const QString &s) -> QString {
            return s.isEmpty() ? QStringLiteral("-") : s;
        };
        // sdpMediaLines takes the text itself; the text is never parsed into a GstSDPMessage here.
        for (const auto &line : gstx::sdpMediaLines(sdp)) {
            got << QStringList{line.kind, orDash(line.mid), orDash(line.streamId),
                               orDash(line.trackId)}
                       .join(QLatin1Char(' '));
        }
        QCOMPARE(got, lines);
    }

    // Each row pairs a media kind with an encoding name and says whether isDecodableEncoding
    // should accept the pair.
    void decodableEncodings_data()
    {
        QTest::addColumn<QString>("media");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("decodable");
        // The encoding name is matched without regard to case: "opus" and "OPUS", and "H264" and
        // "h264", give the same result.
        QTest::newRow("opus") << "audio"
                              << "opus" << true;
        QTest::newRow("OPUS") << "audio"
                              << "OPUS" << true;
        QTest::newRow("H264") << "video"
                              << "H264" << true;
        QTest::newRow("h264") << "video"
                              << "h264" << true;
        QTest::newRow("VP8") << "video"
                             << "VP8" << true;
        QTest::newRow("VP9") << "video"
                             << "VP9" << true;
        // Codecs outside Opus, H.264, VP8 and VP9 are refused even on the right kind of line.
        QTest::newRow("AV1") << "video"
                             << "AV1" << false;
        QTest::newRow("H265") << "video"
                              << "H265" << false;
        // Retransmission, RED and FEC formats are never counted as decodable on their own.
        QTest::newRow("video rtx") << "video"
                                   << "rtx" << false;
        QTest::newRow("video red") << "video"
                                   << "red" << false;
        QTest::newRow("ulpfec") << "video"
                                << "ulpfec" << false;
        QTest::newRow("audio red") << "audio"
                                   << "red" << false;
        QTest::newRow("PCMU") << "audio"
                              << "PCMU" << false;
        QTest::newRow("G722") << "audio"
                              << "G722" << false;
        QTest::newRow("telephone-event") << "audio"
                                         << "telephone-event" << false;
        // The media kind must match the codec: the right codec on the wrong line is refused.
        QTest::newRow("H264 on an audio line") << "audio"
                                               << "H264" << false;
        QTest::newRow("opus on a video line") << "video"
                                              << "opus" << false;
        // A data channel line has no decodable encoding.
        QTest::newRow("data channel") << "application"
                                      << "webrtc-datachannel" << false;
    }

    void decodableEncodings()
    {
        // The skip must come before QFETCH, since the expected values assume every listed decoder
        // is installed.
        if (!hasDecoders())
            QSKIP("this GStreamer lacks one of Opus, H.264, VP8 or VP9's decoders");
        QFETCH(QString, media);
        QFETCH(QString, encoding);
        QFETCH(bool, decodable);
        QCOMPARE(gstx::isDecodableEncoding(media, encoding), decodable);
    }

    // Each row is an offer, the preferences expected on webrtcbin's transceivers after
    // preferDecodableCodecs, and the expected answer lines.
    void answerPrefersDecodableCodecs_data()
    {
        QTest::addColumn<QString>("offer");
        // The codec preferences webrtcbin's transceivers have before it answers.
        QTest::addColumn<QStringList>("preferences");
        // Each line of the answer (see answerLine). webrtcbin answers a line with the first codec
        // of its preferences, and the retransmission format that the offer pairs with it.
        QTest::addColumn<QStringList>("answer");

        // The offer's video codecs in its own order, with AV1, the rtx formats, RED and ULPFEC
        // dropped.
        const QString chromiumVideo =
            QStringLiteral("video: VP8/96 H264/102 H264/104 H264/106 VP9/98");
        QTest::newRow("chromium: sound and screen")
            << chromiumOffer() << QStringList{QStringLiteral("audio: OPUS/111"), chromiumVideo}
            << QStringList{QStringLiteral("OPUS/111"), QStringLiteral("nack VP8/96 rtx/97>96")};
        // H.264 106 now leads the list, so it comes first in the preferences and is the codec the
        // answer takes, with its rtx 107.
        QTest::newRow("chromium, H.264 first: the offer's order wins")
            << chromiumVideoFormats("106 107 102 103 104 105 96 97 98 99 45 46 116 117 118")
            << QStringList{QStringLiteral("audio: OPUS/111"),
                           QStringLiteral("video: H264/106 H264/102 H264/104 VP8/96 VP9/98")}
            << QStringList{QStringLiteral("OPUS/111"), QStringLiteral("nack H264/106 rtx/107>106")};
        // Listed first are only formats that cannot be decoded, so VP9 98 leads because it comes
        // before VP8 96 in the new list.
        QTest::newRow("chromium, RED and FEC before the codecs")
            << chromiumVideoFormats("116 117 118 45 46 98 99 96 97")
            << QStringList{QStringLiteral("audio: OPUS/111"),
                           QStringLiteral("video: VP9/98 VP8/96")}
            << QStringList{QStringLiteral("OPUS/111"), QStringLiteral("nack VP9/98 rtx/99>98")};
        // Payload 35 has no rtpmap and is dropped. Payloads 104 to 107 and 98 to 99 are left out
        // of the list, so they are not preferred even though their rtpmaps remain in the text.
        QTest::newRow("chromium, a listed format without rtpmap")
            << chromiumVideoFormats("35 96 97 102 103")
            << QStringList{QStringLiteral("audio: OPUS/111"),
                           QStringLiteral("video: VP8/96 H264/102")}
            << QStringList{QStringLiteral("OPUS/111"), QStringLiteral("nack VP8/96 rtx/97>96")};
        // No preference: webrtcbin answers the line as it likes, and its media is never played.
        QTest::newRow("chromium, a video line of nothing decodable")
            << chromiumVideoFormats("45 46 116 117 118")
            << QStringList{QStringLiteral("audio: OPUS/111")}
            << QStringList{QStringLiteral("OPUS/111"), QStringLiteral("AV1/45")};
        // The data channel line adds no preference and answers as "*", yet the media lines keep
        // their codecs.
        QTest::newRow("chromium with a data channel")
            << chromiumWithDataChannel()
            << QStringList{QStringLiteral("audio: OPUS/111"), chromiumVideo}
            << QStringList{QStringLiteral("OPUS/111"), QStringLiteral("nack VP8/96 rtx/97>96"),
                           QStringLiteral("*")};
        // Preferences follow webrtcbin's transceiver order, which here is video first because the
        // offer's first line is video.
        QTest::newRow("aiortc: screen and sound")
            << aiortcOffer()
            << QStringList{QStringLiteral("video: VP8/97 H264/99 H264/101"),
                           QStringLiteral("audio: OPUS/96")}
            << QStringList{QStringLiteral("nack VP8/97 rtx/98>97"), QStringLiteral("OPUS/96")};
        // This offer's video line has only H.264 97 to decode, and the answer pairs it with rtx
        // 98.
        QTest::newRow("recorded independent stack")
            << independentStackOffer()
            << QStringList{QStringLiteral("video: H264/97"), QStringLiteral("audio: OPUS/96")}
            << QStringList{QStringLiteral("nack H264/97 rtx/98>97"), QStringLiteral("OPUS/96")};
    }

    // Sets the offer, applies the preferences, checks them, then parses the answer and reduces
    // each of its media lines with answerLine.
    void answerPrefersDecodableCodecs()
    {
        // webrtcbin also needs the ICE and DTLS elements to be present, so their factories are
        // checked too.
        if (!hasDecoders() || !hasFactories({"webrtcbin", "nicesrc", "dtlssrtpdec"}))
            QSKIP("this GStreamer lacks webrtcbin or one of Opus, H.264, VP8 or VP9's decoders");
        QFETCH(QString, offer);
        QFETCH(QStringList, preferences);
        QFETCH(QStringList, answer);

        Answerer answerer;
        // Setting the remote offer creates the transceivers that preferDecodableCodecs works on,
        // so it must come first.
        QCOMPARE(answerer.setRemoteOffer(offer), QString());
        // Preferences are set after the offer and before create-answer, which is when webrtcbin
        // reads them.
        gstx::preferDecodableCodecs(answerer.webrtc(), offer);
        QCOMPARE(answerer.preferences(), preferences);

        const QString text = answerer.createAnswer();
        QVERIFY2(!text.isEmpty(), "webrtcbin gave no answer");
        GstSDPMessage *raw = nullptr;
        // The answer is parsed again to walk its media lines with GStreamer's SDP API.
        QCOMPARE(gst_sdp_message_new_from_text(text.toUtf8().constData(), &raw), GST_SDP_OK);
        gstx::SdpMessagePtr sdp(raw);
        QStringList lines;
        // One entry per answer media line, in order, so a missing or extra line fails the
        // comparison.
        for (guint i = 0; i < gst_sdp_message_medias_len(sdp.get()); ++i)
            lines << answerLine(gst_sdp_message_get_media(sdp.get(), i));
        QCOMPARE(lines, answer);
    }

    // What a preference keeps of an offered codec: its description and feedback, and of the
    // header extensions only those webrtcbin routes by and the bandwidth feedback's, never the
    // sender's streams or other attributes of the line (webrtcbin would copy them into the
    // answer).
    void preferencesKeepOnlyTheCodecsOwnFields()
    {
        // Same requirements as answerPrefersDecodableCodecs.
        if (!hasDecoders() || !hasFactories({"webrtcbin", "nicesrc", "dtlssrtpdec"}))
            QSKIP("this GStreamer lacks webrtcbin or one of Opus, H.264, VP8 or VP9's decoders");
        const QString offer = chromiumOffer();
        Answerer answerer;
        QCOMPARE(answerer.setRemoteOffer(offer), QString());
        gstx::preferDecodableCodecs(answerer.webrtc(), offer);
        const auto preferences = answerer.preferenceCaps();
        // One preference each for the audio and the video transceiver.
        QCOMPARE(preferences.size(), size_t(2));

        QStringList extensions;
        for (const auto &caps : preferences) {
            for (guint i = 0; i < gst_caps_get_size(caps.get()); ++i) {
                const GstStructure *s = gst_caps_get_structure(caps.get(), i);
                // summary starts with "<media>:", so field i + 1 is structure i's label; for
                // example i = 0 in the audio caps gives "OPUS/111".
                const QString codec = summary(caps.get()).section(QLatin1Char(' '), i + 1, i + 1);
                for (int f = 0; f < gst_structure_n_fields(s); ++f) {
                    const QString field = QString::fromUtf8(gst_structure_nth_field_name(s, f));
                    // Fields starting "a-", "ssrc-" or "x-" carry other line attributes, the
                    // sender's streams, or other extras, none of which a preference may keep; the
                    // failing codec and field are reported.
                    QVERIFY2(!field.startsWith(QLatin1String("a-")) &&
                                 !field.startsWith(QLatin1String("ssrc-")) &&
                                 !field.startsWith(QLatin1String("x-")),
                             qPrintable(codec + QStringLiteral(" keeps ") + field));
                    // Header extension fields are collected per codec, to be checked against the
                    // allowed set below.
                    if (field.startsWith(QLatin1String("extmap-")))
                        extensions << codec + QLatin1Char(' ') + field;
                }
            }
        }
        // Drops any repeated codec and extension pair; the expected list is in caps order, then
        // field order.
        extensions.removeDuplicates();
        // Transport-wide feedback (3), mid (4), and on video the stream ids (10, 11); never the
        // sound level (1), send time (2), playout delay (5), orientation (13) or offset (14).
        QCOMPARE(extensions,
                 QStringList(
                     {QStringLiteral("OPUS/111 extmap-3"),  QStringLiteral("OPUS/111 extmap-4"),
                      QStringLiteral("VP8/96 extmap-3"),    QStringLiteral("VP8/96 extmap-4"),
                      QStringLiteral("VP8/96 extmap-10"),   QStringLiteral("VP8/96 extmap-11"),
                      QStringLiteral("H264/102 extmap-3"),  QStringLiteral("H264/102 extmap-4"),
                      QStringLiteral("H264/102 extmap-10"), QStringLiteral("H264/102 extmap-11"),
                      QStringLiteral("H264/104 extmap-3"),  QStringLiteral("H264/104 extmap-4"),
                      QStringLiteral("H264/104 extmap-10"), QStringLiteral("H264/104 extmap-11"),
                      QStringLiteral("H264/106 extmap-3"),  QStringLiteral("H264/106 extmap-4"),
                      QStringLiteral("H264/106 extmap-10"), QStringLiteral("H264/106 extmap-11"),
                      QStringLiteral("VP9/98 extmap-3"),    QStringLiteral("VP9/98 extmap-4"),
                      QStringLiteral("VP9/98 extmap-10"),   QStringLiteral("VP9/98 extmap-11")}));

        // The codecs' own parameters and feedback stay, each with its own payload's.
        const GstStructure *opus = gst_caps_get_structure(preferences[0].get(), 0);
        // fmtp parameters are kept as strings, so useinbandfec=1 reads back as "1".
        QCOMPARE(QString::fromUtf8(gst_structure_get_string(opus, "useinbandfec")),
                 QStringLiteral("1"));
        QVERIFY(gst_structure_has_field(opus, "rtcp-fb-transport-cc"));
        // GStreamer reads H.264's profile-level-id as a profile.
        const GstStructure *h264 = gst_caps_get_structure(preferences[1].get(), 2);
        QCOMPARE(QString::fromUtf8(gst_structure_get_string(h264, "packetization-mode")),
                 QStringLiteral("0"));
        QCOMPARE(QString::fromUtf8(gst_structure_get_string(h264, "profile")),
                 QStringLiteral("baseline"));
        // Payload 104's own rtcp-fb lines become rtcp-fb fields on its structure.
        QVERIFY(gst_structure_has_field(h264, "rtcp-fb-nack"));
        QVERIFY(gst_structure_has_field(h264, "rtcp-fb-nack-pli"));
    }

    // A transceiver whose codecs were chosen already keeps them; text that is not a session
    // description changes nothing.
    void leavesChosenCodecsAndNonsenseAlone()
    {
        if (!hasDecoders() || !hasFactories({"webrtcbin", "nicesrc", "dtlssrtpdec"}))
            QSKIP("this GStreamer lacks webrtcbin or one of Opus, H.264, VP8 or VP9's decoders");
        // Without an offer there are no transceivers, and preferDecodableCodecs must return
        // quietly on text that does not parse, including an empty string.
        for (const QString &nonsense : {QStringLiteral("not an offer"), QString()}) {
            Answerer answerer;
            gstx::preferDecodableCodecs(answerer.webrtc(), nonsense);
            QCOMPARE(answerer.preferences(), QStringList());
        }
        Answerer answerer;
        // Caps chosen in advance, with payload 99 as the marker that must survive.
        gstx::CapsPtr chosen(gst_caps_from_string(
            "application/x-rtp, media=(string)video, encoding-name=(string)H264, "
            "clock-rate=(int)90000, payload=(int)99"));
        GstWebRTCRTPTransceiver *added = nullptr;
        // The added receive-only transceiver takes `chosen` as its codec preferences;
        // add-transceiver returns a reference, which `owned` releases.
        g_signal_emit_by_name(answerer.webrtc(), "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, chosen.get(), &added);
        gstx::ObjectPtr<GstWebRTCRTPTransceiver> owned(added);
        QVERIFY(owned);
        // aiortc's screen alone.
        QString offer = aiortcOffer();
        // Cutting at m=audio leaves the session head and the video line alone.
        offer.truncate(offer.indexOf(QStringLiteral("m=audio")));
        // The bundle group must list only mid 0 now, or the offer would name a mid that no line
        // has.
        offer.replace(QStringLiteral("a=group:BUNDLE 0 1"), QStringLiteral("a=group:BUNDLE 0"));
        QCOMPARE(answerer.setRemoteOffer(offer), QString());
        gstx::preferDecodableCodecs(answerer.webrtc(), offer);
        // A single entry showing the chosen H.264 99 means the offer's codecs did not replace it.
        QCOMPARE(answerer.preferences(), QStringList{QStringLiteral("video: H264/99")});
    }

    // Each row is a media kind, the sender's codec capabilities, the first payload type to use,
    // and the caps expected back.
    void codecPreferenceCaps_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::vector<rtc::RTCRtpCodecCapability>>("codecs");
        QTest::addColumn<int>("firstPayloadType");
        QTest::addColumn<QString>("caps"); // empty: refused
        // The fields in order are mime type, clock rate, channel count and fmtp line.
        const rtc::RTCRtpCodecCapability opus{QStringLiteral("audio/opus"), 48000, 2,
                                              QStringLiteral("minptime=10;useinbandfec=1")};
        const rtc::RTCRtpCodecCapability h264{
            QStringLiteral("video/H264"), 90000, std::nullopt,
            QStringLiteral(
                "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f")};
        // The channel count becomes encoding-params, and each fmtp parameter becomes a string
        // field of its own.
        QTest::newRow("opus, as the sender lists it")
            << "audio" << std::vector{opus} << 111
            << "application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, "
               "clock-rate=(int)48000, payload=(int)111, encoding-params=(string)2, "
               "minptime=(string)10, useinbandfec=(string)1";
        // profile-level-id is dropped, while the fmtp's other parameters are kept.
        QTest::newRow("H.264 leaves the level to the stream")
            << "video" << std::vector{h264} << 96
            << "application/x-rtp, media=(string)video, encoding-name=(string)H264, "
               "clock-rate=(int)90000, payload=(int)96, level-asymmetry-allowed=(string)1, "
               "packetization-mode=(string)1";
        // The mime type is matched regardless of case and written as "H264". Spaces around names
        // and values are trimmed, the empty ";;" entry is skipped, profile-level-id is dropped,
        // and a video codec's one channel adds no encoding-params.
        QTest::newRow("mime type in any case, parameters with spaces, one channel")
            << "video"
            << std::vector<rtc::RTCRtpCodecCapability>{{QStringLiteral("VIDEO/h264"), 90000, 1,
                                                        QStringLiteral(
                                                            " packetization-mode = 1 "
                                                            ";;profile-level-id=640c1f")}}
            << 100
            << "application/x-rtp, media=(string)video, encoding-name=(string)H264, "
               "clock-rate=(int)90000, payload=(int)100, packetization-mode=(string)1";
        // With no fmtp, the caps carry only the codec's own description.
        QTest::newRow("no parameters")
            << "audio"
            << std::vector<rtc::RTCRtpCodecCapability>{{QStringLiteral("audio/opus"), 48000, 2,
                                                        std::nullopt}}
            << 111
            << "application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, "
               "clock-rate=(int)48000, payload=(int)111, encoding-params=(string)2";
        // Payload types count up from the first one given, so the second H.264 gets 97 after 96.
        QTest::newRow("two codecs count their payload types up")
            << "video"
            << std::vector<rtc::RTCRtpCodecCapability>{h264,
                                                       {QStringLiteral("video/H264"), 90000,
                                                        std::nullopt,
                                                        QStringLiteral("packetization-mode=0")}}
            << 96
            << "application/x-rtp, media=(string)video, encoding-name=(string)H264, "
               "clock-rate=(int)90000, payload=(int)96, level-asymmetry-allowed=(string)1, "
               "packetization-mode=(string)1; "
               "application/x-rtp, media=(string)video, encoding-name=(string)H264, "
               "clock-rate=(int)90000, payload=(int)97, packetization-mode=(string)0";
        // One codec that cannot be used makes the whole call throw rather than return the usable
        // rest.
        QTest::newRow("a codec the sender cannot encode")
            << "video"
            << std::vector<rtc::RTCRtpCodecCapability>{h264,
                                                       {QStringLiteral("video/VP8"), 90000,
                                                        std::nullopt, std::nullopt}}
            << 96 << QString();
        // The clock rate must match as well: H.264 at 48000 is refused.
        QTest::newRow("H.264 at another clock rate")
            << "video"
            << std::vector<rtc::RTCRtpCodecCapability>{{QStringLiteral("video/H264"), 48000,
                                                        std::nullopt, std::nullopt}}
            << 96 << QString();
        // The kind must match each codec's mime type: video/H264 on an audio line is refused.
        QTest::newRow("a video codec for a sound line")
            << "audio" << std::vector{h264} << 111 << QString();
    }

    // Refused rows must throw rtc::WebRtcError, and accepted rows must give caps strictly equal to
    // the expected string.
    void codecPreferenceCaps()
    {
        QFETCH(QString, kind);
        QFETCH(std::vector<rtc::RTCRtpCodecCapability>, codecs);
        QFETCH(int, firstPayloadType);
        QFETCH(QString, caps);
        // Only video rows depend on an H.264 encoder; audio rows always run.
        if (kind == QLatin1String("video") && gstx::H264Encoder::chosenFactory().isEmpty())
            QSKIP("no H.264 encoder is installed: the sender offers no video codec");
        // An empty caps string in the data row stands for a refusal.
        if (caps.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(rtc::WebRtcError,
                                     gstx::codecPreferenceCaps(kind, codecs, firstPayloadType));
            return;
        }
        const gstx::CapsPtr got = gstx::codecPreferenceCaps(kind, codecs, firstPayloadType);
        // The expected caps are parsed from their string form so they can be compared structure by
        // structure.
        gstx::CapsPtr expected(gst_caps_from_string(caps.toUtf8().constData()));
        QVERIFY(expected);
        gstx::StringPtr gotText(gst_caps_to_string(got.get()));
        // Strict equality compares every structure in order, with the same fields and values; on
        // failure the caps actually produced are printed.
        QVERIFY2(gst_caps_is_strictly_equal(got.get(), expected.get()), gotText.get());
    }
};

// Runs under a QCoreApplication with no GUI; the .moc include below supplies this test class's
// meta-object code.
QTEST_GUILESS_MAIN(SdpOffersTest)
#include "tst_sdp_offers.moc"
