// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/base/gst_ptr.h"

class QThreadPool;

namespace gstx {

// Where pipelines and elements are stopped. Stopping joins streaming threads (a sound server's, a
// capture that waits for its next frame), which must not freeze the window. Its own pool: a slow
// sink must not hold up other background work, and at exit its destructor waits until every
// element is down. The engine makes it when it starts.
QThreadPool &teardownPool();

// Takes `element` out of its parent's state changes and stops it on the teardown pool, then drops
// our reference there.
void stopInBackground(ElementPtr element);

} // namespace gstx
