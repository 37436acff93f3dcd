// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/base/gst_ptr.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// A sending peer made of a bare webrtcbin with test sources (colour bars, a sine tone), encoded
// like our sender does (x264 zero-latency, Opus stereo). The receiving side under test is the
// engine; this side stays outside it so that a fault in the engine cannot hide on both ends.
class TestSender : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        int width = 640;
        int height = 360;
        int fps = 30;
        // "H264" (x264, as our sender), or "VP8" as a browser sends it (BT.601 at every size).
        QString videoCodec = QStringLiteral("H264");
        double toneVolume = 0.25; // amplitude of the 440 Hz sine
        QString localAddress = QStringLiteral("127.0.0.1");
        bool video = true;
        bool audio = true;
    };

    explicit TestSender(Options options, QObject *parent = nullptr);
    ~TestSender() override;

    // Called on the main thread for each local candidate: (sdpMLineIndex, candidate line).
    std::function<void(int, const QString &)> onCandidate;

    // Creates the offer and sets it as the local description; returns its SDP.
    QCoro::Task<QString> createOffer();
    QCoro::Task<> setAnswer(QString sdp);
    void addCandidate(int mline, const QString &candidate);
    // Sets the pipeline to NULL and drops it.
    void stop();

    GstElement *pipeline() const { return _pipeline.get(); }

private:
    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data);

    std::unique_ptr<QObject> _context;
    gstx::ElementPtr _pipeline;
    gstx::ElementPtr _webrtc;
    gulong _handler = 0;
};
