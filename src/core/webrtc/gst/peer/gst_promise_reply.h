// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/base/gst_ptr.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

namespace gstx {

// Runs `start` with a new GstPromise and waits for its reply, resuming on the main thread.
// webrtcbin replies on its own thread; the reply travels through a QFuture, whose watcher
// resumes the waiting coroutine on the thread that waits. Throws WebRtcError when webrtcbin
// reports an error, or drops the promise without replying (the connection is going away).
QCoro::Task<StructurePtr> awaitPromise(std::function<void(GstPromise *)> start);

} // namespace gstx
