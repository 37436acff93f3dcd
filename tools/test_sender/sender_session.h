// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/client/signaling_client.h"
#include "core/webrtc/stream_stats.h"
#include "core/webrtc/webrtc_manager.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <memory>

// The application's own sender path, without its screens: pairs with a receiver's signaling
// server by PIN, then starts the capture on "paired" and hands answers and candidates to its
// WebRtcManager, as the sender screen does.
class SenderSession : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        int fps = 30;
        int bitrateKbps = 0; // 0 keeps the application's limits
        bool audio = true;   // the computer's sound, as the sender screen's default
        bool printStats = false; // a "test-sender: stats ..." line every second
    };

    SenderSession(QUrl server, QString pin, Settings settings, QObject *parent = nullptr);
    ~SenderSession() override;

    void start();

Q_SIGNALS:
    // The session is over: `ok` false when pairing or the media failed.
    void finished(bool ok, const QString &reason);

private:
    QCoro::Task<> _startCapture();
    QCoro::Task<> _applyBitrate();
    QCoro::Task<> _printStats();
    void _fail(const QString &reason);

    Settings _settings;
    SignalingClient _client;
    WebRtcManager _manager;
    bool _done = false;
    QTimer _statsTimer;
    VideoStreamStatsTracker _stats{VideoStreamStats::Direction::Outbound};
};
