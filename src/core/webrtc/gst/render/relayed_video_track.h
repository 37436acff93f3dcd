// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <memory>

namespace gstx {

class VideoFrameRelay;

// A received track whose decoded frames come through a relay. The renderer finds its picture
// through this face alone: the tracks belong to the connection, which builds on the relay, and
// drawing must not build on the connection in turn.
class RelayedVideoTrack
{
public:
    virtual ~RelayedVideoTrack() = default;
    // Null for audio, and once the connection has let go of its media.
    virtual std::shared_ptr<VideoFrameRelay> relay() const = 0;
};

} // namespace gstx
