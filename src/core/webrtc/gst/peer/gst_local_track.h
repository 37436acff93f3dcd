// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/media_stream_track.h"
#include "core/webrtc/gst/base/gst_ptr.h"

#include <atomic>
#include <memory>

namespace gstx {

// A captured track: a source bin with a "src" pad of raw audio or video, which a connection
// takes into its pipeline when the track is added to it. A disabled video track lets no frame
// through; a disabled audio track is muted by its source's "gate" (the sound keeps its timing).
// Stopping it shuts its source down, which lets go of the device.
class GstLocalTrack : public rtc::MediaStreamTrack
{
public:
    static std::shared_ptr<GstLocalTrack> create(QString kind, QString label, ElementPtr source);
    ~GstLocalTrack() override;

    QString id() const override { return _id; }
    QString kind() const override { return _kind; }
    QString label() const override { return _label; }
    bool enabled() const override { return _enabled; }
    void setEnabled(bool enabled) override;
    QCoro::Task<> setVolume(double gain) override;
    QCoro::Task<> applyConstraints(nlohmann::ordered_json constraints) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;

    bool ended() const { return _ended; }
    // The source bin, for the one connection that sends it; null once taken, or once stopped.
    ElementPtr takeSource();

private:
    GstLocalTrack(QString kind, QString label, ElementPtr source);
    void apply();
    static GstPadProbeReturn onVideoBuffer(GstPad *, GstPadProbeInfo *, gpointer data);

    QString _id;
    QString _kind;
    QString _label;
    bool _enabled = true;
    bool _ended = false;
    bool _taken = false;
    ElementPtr _source;
    ElementPtr _gate; // audio: the "gate" volume
    // Read on the streaming thread by the video probe.
    std::shared_ptr<std::atomic_bool> _passes = std::make_shared<std::atomic_bool>(true);
};

} // namespace gstx
