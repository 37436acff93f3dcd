// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <gst/sdp/sdp.h>

namespace gstx {

// Gives every media line of a BUNDLE group the ICE credentials ("ice-ufrag", "ice-pwd") of the
// group's first (tagged) line. An offerer may give each bundled line credentials of its own, as
// each could still end up on its own transport; once the group is accepted only the tagged line's
// transport is used, and webrtcbin refuses a bundle whose credentials differ. Returns whether
// anything was changed.
bool unifyBundleCredentials(GstSDPMessage *sdp);

} // namespace gstx
