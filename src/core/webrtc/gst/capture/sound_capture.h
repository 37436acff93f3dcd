// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/gst/capture/capture_request.h"

namespace gstx {

// A source of 48 kHz stereo sound from the sound server (PulseAudio or PipeWire's Pulse server):
// what the computer plays, or the default input, with the requested processing. The bin ends in
// a `volume` element named "gate" that mutes it while its track is disabled. Throws WebRtcError
// when the sound server cannot be reached.
ElementPtr makeSoundSource(const SoundRequest &request);

} // namespace gstx
