// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/peer/gst_peer_connection_p.h"
#include "core/webrtc/gst/stream/gst_receive_chain.h"
#include "core/webrtc/webrtc_log.h"

#include <gst/video/video.h>

// The webrtcbin callbacks. They run on GStreamer's threads and only post to the main thread.
namespace gstx {

void GstPeerConnection::Bridge::onIceCandidate(GstElement *, guint mline, gchar *candidate,
                                               gpointer data)
{
    static_cast<Bridge *>(data)->post(
        [mline, text = QString::fromUtf8(candidate)](GstPeerConnection &self) {
            self.localCandidate(int(mline), text);
        });
}

void GstPeerConnection::Bridge::onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    auto *bridge = static_cast<Bridge *>(data);
    QString mid;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver")) {
        GstWebRTCRTPTransceiver *raw = nullptr;
        g_object_get(pad, "transceiver", &raw, nullptr);
        ObjectPtr<GstWebRTCRTPTransceiver> transceiver(raw);
        gchar *rawMid = nullptr;
        if (transceiver)
            g_object_get(transceiver.get(), "mid", &rawMid, nullptr);
        StringPtr owned(rawMid);
        mid = QString::fromUtf8(owned ? owned.get() : "");
    }
    ReceiveChain chain = buildReceiveChain(bridge->pipeline, pad, bridge->chainOptions);
    bridge->post([chain = std::make_shared<ReceiveChain>(std::move(chain)),
                  mid](GstPeerConnection &self) { self.remotePad(std::move(*chain), mid); });
}

namespace {

// Everything encoded before the secure link stood was dropped, the encoder's first keyframe with
// it: without a keyframe now the receiver shows nothing until its own request comes back (a few
// hundred milliseconds). Asked for here, on the thread that learns of the link, not after a hop
// to the main thread. Every branch that sends into the connection hears it; only video encoders
// act on it.
void askForKeyframes(GstElement *webrtc)
{
    GstIterator *pads = gst_element_iterate_sink_pads(webrtc);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        auto *pad = GST_PAD(g_value_get_object(&item));
        GstEvent *keyframe =
            gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0);
        gst_pad_push_event(pad, keyframe);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
}

} // namespace

void GstPeerConnection::Bridge::onConnectionState(GObject *webrtc, GParamSpec *, gpointer data)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
        askForKeyframes(GST_ELEMENT(webrtc));
    static_cast<Bridge *>(data)->post(
        [state](GstPeerConnection &self) { self.connectionStateChanged(int(state)); });
}

void GstPeerConnection::Bridge::onIceConnectionState(GObject *webrtc, GParamSpec *, gpointer data)
{
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    static_cast<Bridge *>(data)->post(
        [state](GstPeerConnection &self) { self.iceConnectionStateChanged(int(state)); });
}

GstBusSyncReply GstPeerConnection::Bridge::onBusMessage(GstBus *, GstMessage *message,
                                                        gpointer data)
{
    // Nobody pops this bus: everything is dropped here, errors and warnings logged first. A
    // handler that drops a message owns it and must release it (each holds its source element).
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ||
        GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
        GError *raw = nullptr;
        gchar *debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &raw, &debug);
        else
            gst_message_parse_warning(message, &raw, &debug);
        ErrorPtr error(raw);
        StringPtr details(debug);
        const QString text = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) +
                             QStringLiteral(": ") +
                             QString::fromUtf8(error ? error->message : "unknown");
        const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR &&
                             !isStartingReceiveBranch(GST_MESSAGE_SRC(message));
        // An element that posts an error has stopped: an encoder, a capture whose stream the
        // desktop took back, a sink. Its branch carries nothing more, so the connection fails.
        static_cast<Bridge *>(data)->post([text, isError](GstPeerConnection &self) {
            if (isError) {
                qCWarning(lcWebRtc) << "Media pipeline error:" << text;
                self.mediaError(text);
            } else {
                qCDebug(lcWebRtc) << "Media pipeline warning:" << text;
            }
        });
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace gstx
