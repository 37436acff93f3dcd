// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/rtc_rtp_sender.h"
#include "core/webrtc/engine/rtc_types.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <vector>

namespace rtc {

// One media line of a connection: its sender and the codecs it may negotiate.
class RTCRtpTransceiver
{
public:
    virtual ~RTCRtpTransceiver() = default;

    virtual std::optional<QString> mid() const = 0;
    virtual std::shared_ptr<RTCRtpSender> sender() const = 0;
    // The codecs this line may use, most wanted first; an empty list restores the engine's own.
    virtual QCoro::Task<> setCodecPreferences(std::vector<RTCRtpCodecCapability> codecs) = 0;
};

} // namespace rtc
