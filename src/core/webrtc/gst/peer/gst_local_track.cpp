// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/peer/gst_local_track.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/gst/base/teardown.h"
#include "core/webrtc/gst/capture/capture_request.h"
#include "core/webrtc/gst/capture/virtual_monitor.h"

#include <QTimer>
#include <QUuid>
#include <chrono>

namespace gstx {

namespace {
// Long enough for a frame to pass the encoder on a busy machine.
constexpr std::chrono::milliseconds sourceDrainTime{300};
} // namespace

std::shared_ptr<GstLocalTrack> GstLocalTrack::create(QString kind, QString label, ElementPtr source)
{
    return std::shared_ptr<GstLocalTrack>(
        new GstLocalTrack(std::move(kind), std::move(label), std::move(source)));
}

GstLocalTrack::GstLocalTrack(QString kind, QString label, ElementPtr source)
    : _id(QUuid::createUuid().toString(QUuid::WithoutBraces)), _kind(std::move(kind)),
      _label(std::move(label)), _source(std::move(source))
{
    if (_kind == QLatin1String("audio")) {
        _gate.reset(gst_bin_get_by_name(GST_BIN(_source.get()), "gate"));
    } else {
        PadPtr pad(gst_element_get_static_pad(_source.get(), "src"));
        // The probe holds its own reference to the flag: it may outlive this track inside a
        // pipeline that is still winding down.
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &GstLocalTrack::onVideoBuffer,
                          new std::shared_ptr<std::atomic_bool>(_passes), [](gpointer data) {
                              delete static_cast<std::shared_ptr<std::atomic_bool> *>(data);
                          });
    }
}

GstLocalTrack::~GstLocalTrack()
{
    if (_source && !_taken)
        stopInBackground(std::move(_source));
}

GstPadProbeReturn GstLocalTrack::onVideoBuffer(GstPad *, GstPadProbeInfo *, gpointer data)
{
    const auto &passes = *static_cast<std::shared_ptr<std::atomic_bool> *>(data);
    return passes->load() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void GstLocalTrack::apply()
{
    const bool on = _enabled && !_ended;
    _passes->store(on);
    if (_gate)
        g_object_set(_gate.get(), "mute", gboolean(!on), nullptr);
}

void GstLocalTrack::setEnabled(bool enabled)
{
    _enabled = enabled;
    apply();
}

QCoro::Task<> GstLocalTrack::setVolume(double)
{
    throw rtc::WebRtcError("a captured track has no playback gain");
    co_return;
}

QCoro::Task<> GstLocalTrack::applyConstraints(nlohmann::ordered_json constraints)
{
    const auto size = pictureSize(constraints);
    VirtualMonitor *monitor = _ended ? nullptr : VirtualMonitor::of(_source.get());
    if (!size)
        co_return; // nothing asked that this track would have to change
    if (!monitor)
        throw rtc::WebRtcError("only a monitor made for the share can change its size");
    monitor->resize(VirtualMonitor::boundedSize(*size));
}

ElementPtr GstLocalTrack::takeSource()
{
    if (_taken || _ended || !_source)
        return nullptr;
    _taken = true;
    return ElementPtr(GST_ELEMENT(gst_object_ref(_source.get())));
}

QCoro::Task<> GstLocalTrack::stop()
{
    if (_ended)
        co_return;
    _ended = true;
    apply();
    _gate.reset();
    if (!_source)
        co_return;
    if (!_taken) {
        // Stopping a capture may wait for its device (a sound server, PipeWire): not here.
        stopInBackground(std::move(_source));
        co_return;
    }
    // Sent on a connection: nothing passes the gate any more, but the frames already on their way
    // still belong to the capture. ximagesrc takes a frame returned after it stopped back into its
    // pool, and the two then keep each other alive for good; so the source is shut down (letting
    // go of the device) only once those frames are through. A connection that closes meanwhile
    // shuts it down in order itself.
    QTimer::singleShot(sourceDrainTime,
                       [source = std::shared_ptr<GstElement>(_source.release(), [](GstElement *e) {
                            stopInBackground(ElementPtr(e));
                        })] {});
}

QCoro::Task<> GstLocalTrack::dispose()
{
    co_await stop();
}

} // namespace gstx
