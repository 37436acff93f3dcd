// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/restore_token_store.h"
#include "core/webrtc/gst/capture/screen_capture.h"

namespace gstx {

// The screen of a Wayland session, through the ScreenCast portal: the desktop, not this program,
// knows the monitors and lets the user pick one in its own dialog, so the list holds a single
// entry that stands for that choice. The chosen monitor arrives as a PipeWire stream.
//
// The portal's restore token is kept in the store that the application gave the engine, so that
// the next share of the same monitor does not ask again where the desktop allows that.
class PortalScreenCapture : public ScreenCapture
{
public:
    static const QString sourceId; // "portal:screen"

    // `restoreTokens` may be null: every share then asks.
    explicit PortalScreenCapture(std::shared_ptr<rtc::RestoreTokenStore> restoreTokens = {});

    std::vector<Screen> screens() override;
    QCoro::Task<ElementPtr> makeSource(const Screen &screen, int frameRate) override;

private:
    std::shared_ptr<rtc::RestoreTokenStore> _restoreTokens;

    struct FrameGate;
    static GstPadProbeReturn onFrame(GstPad *pad, GstPadProbeInfo *info, gpointer gate);
};

} // namespace gstx
