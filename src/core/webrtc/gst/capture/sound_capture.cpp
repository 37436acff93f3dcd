// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/sound_capture.h"

#include "core/webrtc/engine/webrtc_error.h"
#include "core/webrtc/webrtc_log.h"

#include <QAtomicInteger>
#include <vector>

namespace gstx {

using rtc::WebRtcError;

namespace {

// Each echo probe gets its own element name from this counter, because webrtcdsp finds its probe
// by that name; the post-increment hands out 0, then 1, and so on, so two captures in one process
// never share a name.
QAtomicInteger<int> probeCounter;

// Turns a missing plug-in into a WebRtcError that names the factory, so the callers below never
// check for null.
ElementPtr make(const char *factory)
{
    auto e = makeElement(factory);
    if (!e)
        throw WebRtcError(std::string("the GStreamer element \"") + factory +
                          "\" is not installed");
    return e;
}

// A null device leaves pulsesrc on the sound server's default input. The periods are 10 ms (10000
// µs) within a 40 ms buffer, so four periods at most are held.
ElementPtr pulseSource(const char *device)
{
    auto source = make("pulsesrc");
    if (device)
        g_object_set(source.get(), "device", device, nullptr);
    // 10 ms periods: the sound leaves as soon as Opus has a frame.
    g_object_set(source.get(), "latency-time", gint64(10000), "buffer-time", gint64(40000),
                 "provide-clock", FALSE, nullptr);
    return source;
}

// Fixes the format at 48 kHz stereo for both the microphone chain and the echo probe chain.
ElementPtr stereoCaps()
{
    auto caps = make("capsfilter");
    // Without a rate pulsesrc settles on 44.1 kHz, which Opus would have to resample.
    CapsPtr filter(gst_caps_from_string("audio/x-raw,rate=48000,channels=2"));
    g_object_set(caps.get(), "caps", filter.get(), nullptr);
    return caps;
}

// All elements are added before any link, and each one is linked to the next in order; a chain of
// one element is only added. A failed link throws with the elements already in the bin.
void addChain(GstBin *bin, const std::vector<ElementPtr> &chain)
{
    for (const auto &e : chain)
        gst_bin_add(bin, e.get()); // the bin takes its own reference
    for (size_t i = 1; i < chain.size(); ++i) {
        if (!gst_element_link(chain[i - 1].get(), chain[i].get()))
            throw WebRtcError("the sound capture cannot be linked");
    }
}

// Any one of the four flags is enough to put webrtcdsp into the chain.
bool anyProcessing(const SoundRequest &r)
{
    return r.echoCancellation || r.noiseSuppression || r.autoGainControl || r.highpassFilter;
}

} // namespace

ElementPtr makeSoundSource(const SoundRequest &request)
{
    auto bin = ElementPtr(GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr))));
    // "@DEFAULT_MONITOR@" is the sound server's name for the default output's monitor.
    auto source = pulseSource(request.loopback ? "@DEFAULT_MONITOR@" : nullptr);
    GstElement *pulse = source.get();
    std::vector<ElementPtr> chain;
    chain.push_back(std::move(source));
    chain.push_back(stereoCaps());

    // The first makeElement only tests whether the plug-in exists and is released at once; without
    // it the sound is still captured, unprocessed, with a warning.
    if (anyProcessing(request) && (makeElement("webrtcdsp") != nullptr)) {
        auto dsp = make("webrtcdsp");
        g_object_set(dsp.get(), "echo-cancel", gboolean(request.echoCancellation),
                     "noise-suppression", gboolean(request.noiseSuppression), "gain-control",
                     gboolean(request.autoGainControl), "high-pass-filter",
                     gboolean(request.highpassFilter), nullptr);
        if (request.echoCancellation) {
            // The echo to cancel is what the speakers play: the default output's monitor feeds
            // the probe. Its delay to the microphone is unknown, hence delay-agnostic.
            const QByteArray name = "glimmora-echo-" + QByteArray::number(probeCounter++);
            auto probeSource = pulseSource("@DEFAULT_MONITOR@");
            auto probeCaps = stereoCaps();
            auto probeConvert = make("audioconvert");
            auto probe = make("webrtcechoprobe");
            auto sink = make("fakesink");
            gst_object_set_name(GST_OBJECT(probe.get()), name.constData());
            g_object_set(sink.get(), "sync", FALSE, "async", FALSE, nullptr);
            g_object_set(dsp.get(), "probe", name.constData(), "delay-agnostic", TRUE, nullptr);
            std::vector<ElementPtr> probeChain;
            probeChain.push_back(std::move(probeSource));
            probeChain.push_back(std::move(probeCaps));
            probeChain.push_back(std::move(probeConvert));
            probeChain.push_back(std::move(probe));
            probeChain.push_back(std::move(sink));
            // A second, unlinked branch in the same bin: monitor, caps, convert, probe, then a
            // fakesink that neither syncs to the clock nor waits to preroll, so it cannot hold
            // back the bin.
            addChain(GST_BIN(bin.get()), probeChain);
        }
        // Lets the format be converted to one that webrtcdsp accepts.
        chain.push_back(make("audioconvert"));
        chain.push_back(std::move(dsp));
    } else if (anyProcessing(request)) {
        qCWarning(lcWebRtc) << "webrtcdsp is not installed: the sound is captured unprocessed";
    }
    chain.push_back(make("audioconvert"));
    auto gate = make("volume");
    // The volume element is named so that it can be found in the bin by that name.
    gst_object_set_name(GST_OBJECT(gate.get()), "gate");
    chain.push_back(std::move(gate));
    addChain(GST_BIN(bin.get()), chain);
    // The bin's src ghost pad exposes the last element of the main chain, the volume.
    PadPtr pad(gst_element_get_static_pad(chain.back().get(), "src"));
    gst_element_add_pad(bin.get(), gst_ghost_pad_new("src", pad.get()));

    // Reaching the sound server now turns a capture that cannot work into an error here.
    if (gst_element_set_state(pulse, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        // Only pulsesrc is taken to READY and always back to NULL, so the bin is returned in the
        // NULL state whether the check passes or fails.
        gst_element_set_state(pulse, GST_STATE_NULL);
        throw WebRtcError("the sound server cannot be reached");
    }
    gst_element_set_state(pulse, GST_STATE_NULL);
    qCDebug(lcWebRtc) << "Sound capture of" << (request.loopback ? "the output" : "the input")
                      << "echo cancellation" << request.echoCancellation << "noise suppression"
                      << request.noiseSuppression << "gain control" << request.autoGainControl
                      << "high-pass" << request.highpassFilter;
    return bin;
}

} // namespace gstx
