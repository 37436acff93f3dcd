// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/base/gst_ptr.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>

// Records what PulseAudio plays into the default sink "spk" (from "spk.monitor") and reports its
// loudness, so tests hear what the engine actually sent to the sound card.
class LevelMeter : public QObject
{
    Q_OBJECT

public:
    explicit LevelMeter(QString device = QStringLiteral("spk.monitor"), QObject *parent = nullptr);
    ~LevelMeter() override;

    bool start(); // false when there is no sound server to record from
    void stop();
    // The median RMS level (dBFS, loudest channel) of the readings of the last `windowMs`.
    double levelDb(int windowMs = 500) const;
    void clear() { _readings.clear(); }
    int readingCount() const { return int(_readings.size()); }

private:
    void poll();

    QString _device;
    gstx::ElementPtr _pipeline;
    QTimer _timer;
    std::deque<std::pair<qint64, double>> _readings; // (ms since epoch, dB)
};
