// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/client/signaling_client.h"
#include "core/webrtc/gst/base/gst_ptr.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <vector>

// A sender that costs almost nothing: pairs with a receiver's signaling server by PIN like any
// sender, then sends a recorded H.264 stream (see recordStream) in a loop at its frame rate
// through a plain webrtcbin, with no capture and no encoder. The receiver sees an ordinary H.264
// sender. Every frame is sent at its moment on the wall clock; the stamps in the pictures are
// those of the recording (the receiver-side figures it serves do not read them).
class ReplaySession : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QString file;
        int fps = 30;
        QString iceAddress; // the one local address ICE may use; any when empty
    };

    ReplaySession(QUrl server, QString pin, Settings settings, QObject *parent = nullptr);
    ~ReplaySession() override;

    // False, with the reason on standard error, when the recording cannot be read.
    bool load();
    void start();

Q_SIGNALS:
    void finished(bool ok, const QString &reason);

private:
    void _buildPipeline();
    void _createOffer();
    void _onOfferCreated(GstPromise *promise);
    void _onIceCandidate(guint mline, const QString &candidate);
    void _onMessage(const SignalMessage &message);
    void _pushDueFrames();
    void _fail(const QString &reason);

    Settings _settings;
    SignalingClient _client;
    std::vector<GstBuffer *> _frames; // access units, in order, starting with a keyframe
    gstx::ElementPtr _pipeline;
    GstElement *_webrtc = nullptr; // owned by the pipeline
    GstElement *_source = nullptr; // owned by the pipeline
    QTimer _tick;
    QElapsedTimer _clock;
    quint64 _sent = 0;
    bool _done = false;
};
