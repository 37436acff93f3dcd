// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/media_stream_track.h"
#include "core/webrtc/engine/rtc_types.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace rtc {

// The sending half of one media line: its track and the encoder limits it runs under.
class RTCRtpSender
{
public:
    virtual ~RTCRtpSender() = default;

    virtual std::shared_ptr<MediaStreamTrack> track() const = 0;
    virtual RTCRtpParameters parameters() const = 0;
    virtual QCoro::Task<> setParameters(RTCRtpParameters parameters) = 0;
};

} // namespace rtc
