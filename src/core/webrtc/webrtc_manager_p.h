// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// What both sides of WebRtcManager share: the one rule a wait checks before it goes on, and the
// release of what a step holds that the manager does not (yet) know about.

#include "core/webrtc/engine/media_stream.h"
#include "core/webrtc/engine/rtc_peer_connection.h"
#include "core/webrtc/webrtc_manager.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <vector>

namespace webrtc_detail {

// A manager that is still there and not disposed. After dispose() nothing of a manager may be
// filled again or sent on its behalf, whichever side it is.
inline bool live(const QPointer<WebRtcManager> &manager)
{
    return manager && !manager->isDisposed();
}

inline constexpr const char *disposedMeanwhile =
    "the media connection was disposed while it was being set up";

// Stops the streams' tracks and disposes them, then closes and disposes the connection. Holds its
// own references, so it needs no manager while it waits; never throws.
QCoro::Task<> release(std::vector<rtc::MediaStreamPtr> streams, rtc::RTCPeerConnectionPtr pc);

} // namespace webrtc_detail
