// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/base/gst_ptr.h"

// The test sender's sound: a steady 440 Hz tone at -26 dBFS in both channels, in place of the
// machine's own sound. A receiver on the same machine plays into the sound server that a real
// capture would record, so capturing it would feed the receiver's output back into itself.
gstx::ElementPtr makeToneSource();
