// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/capture/screen_capture.h"

#include <atomic>

// A "screen" that is a scrolling test picture with the benchmark's stamp painted into every frame
// as it leaves the source: the engine captures, encodes and sends it like a monitor.
class StampedPatternCapture : public gstx::ScreenCapture
{
public:
    StampedPatternCapture(int width, int height, QString pattern, int scrollSpeed);

    std::vector<gstx::Screen> screens() override;
    QCoro::Task<gstx::ElementPtr> makeSource(const gstx::Screen &screen, int frameRate) override;

    quint32 framesStamped() const { return _counter->load(); }

private:
    int _width;
    int _height;
    QString _pattern;
    int _scrollSpeed;
    std::shared_ptr<std::atomic<quint32>> _counter = std::make_shared<std::atomic<quint32>>(0);
};
