// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/session/sharing_session.h"
#include "core/webrtc/stream_stats.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

// The application's own sender path, without its screens: a SharingSession, the one the sender
// screen makes for each share (pairing by PIN, the capture and its offer, the deadlines, the
// resumption of lost media), with a bit-rate cap and a statistics line for the benchmarks.
class SenderSession : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        int fps = 30;
        int bitrateKbps = 0;     // 0 keeps the application's limits
        bool audio = true;       // the computer's sound, as the sender screen's default
        bool printStats = false; // a "test-sender: stats ..." line every second
    };

    // `receiver` is the receiver's address as the sender screen takes it (http://host:port).
    SenderSession(QUrl receiver, QString pin, Settings settings, QObject *parent = nullptr);
    ~SenderSession() override;

    void start();

Q_SIGNALS:
    // The session is over: `ok` false when pairing or the media failed.
    void finished(bool ok, const QString &reason);

private:
    void _onReason(SharingSession::Reason reason);
    QCoro::Task<> _applyBitrate(QPointer<SendingConnection> manager);
    QCoro::Task<> _printStats();

    Settings _settings;
    SharingSession _session;
    QPointer<SendingConnection> _tuned; // the connection whose bit rate is capped
    QTimer _statsTimer;
    VideoStreamStatsTracker _stats{VideoStreamStats::Direction::Outbound};
};
