// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/peer/gst_peer_connection.h"

#include <QObject>

namespace gstx {

// Immutable once the signal handlers are connected; read from GStreamer's threads. It outlives
// every handler: handlers are disconnected and the pipeline stopped before it is freed.
struct GstPeerConnection::Bridge
{
    QObject *context = nullptr;
    GstBin *pipeline = nullptr;
    std::weak_ptr<GstPeerConnection> owner;
    ReceiveChainOptions chainOptions;

    // On GStreamer's threads: post to the main thread, touch none of our state.
    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data);
    static void onPadAdded(GstElement *, GstPad *pad, gpointer data);
    static void onConnectionState(GObject *webrtc, GParamSpec *, gpointer data);
    static void onIceConnectionState(GObject *webrtc, GParamSpec *, gpointer data);
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data);

    template <typename F> void post(F &&f) const
    {
        QMetaObject::invokeMethod(
            context,
            [owner = owner, f = std::forward<F>(f)]() mutable {
                if (auto self = owner.lock())
                    f(*self);
            },
            Qt::QueuedConnection);
    }
};

} // namespace gstx
