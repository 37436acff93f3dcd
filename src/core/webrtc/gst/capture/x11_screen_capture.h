// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/capture/screen_capture.h"

#include <QByteArray>

namespace gstx {

// Monitors from XRandR; each captured by ximagesrc as its rectangle of the X screen.
class X11ScreenCapture : public ScreenCapture
{
public:
    explicit X11ScreenCapture(QByteArray displayName);

    std::vector<Screen> screens() override;
    rtc::VirtualScreenSupport virtualScreenSupport() override;
    QCoro::Task<ElementPtr> makeSource(const Screen &screen, int frameRate) override;
    bool asksUser() const override { return false; }

private:
    // ximagesrc over `area`, in a bin.
    ElementPtr makeCapture(QRect area, int frameRate);

    QByteArray _displayName;
    bool _leftoverChecked = false;
};

} // namespace gstx
