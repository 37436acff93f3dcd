// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "decoded_audio_probe.h"

#include <cmath>
#include <gst/audio/audio.h>

namespace {
// Length of one measuring window in seconds. At 48000 Hz a reading is published once at least
// 12000 frames have gathered.
constexpr double windowSeconds = 0.25;
}

DecodedAudioProbe::~DecodedAudioProbe()
{
    // Each probe holds this object as its user data, so all probes are removed before the object
    // goes away.
    detach();
}

int DecodedAudioProbe::attach(GstElement *pipeline)
{
    // The walk is recursive, so decoders inside nested bins are found too.
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        // Decoders are matched by factory name, so any element made from opusdec counts, whatever
        // its instance name.
        if (factory && g_str_equal(GST_OBJECT_NAME(factory), "opusdec")) {
            GstPad *pad = gst_element_get_static_pad(element, "src");
            QMutexLocker lock(&_mutex);
            // Keying by pad means a second attach adds no second probe. The extra pad reference is
            // released in the else branch.
            if (!_windows.count(pad)) {
                // An empty window makes readings() list this decoder before any buffer arrives,
                // with a default Reading of zero channels.
                _windows[pad];
                // The pad reference taken above is kept until detach unrefs it.
                _probes.emplace_back(pad, gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER,
                                                            &DecodedAudioProbe::onBuffer, this,
                                                            nullptr));
            } else {
                gst_object_unref(pad);
            }
        }
        // Resetting drops the iterator's hold on the element before the next item.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    QMutexLocker lock(&_mutex);
    return int(_windows.size());
}

void DecodedAudioProbe::detach()
{
    // _windows is left intact, so the last readings stay available after detaching.
    for (auto &[pad, id] : _probes) {
        gst_pad_remove_probe(pad, id);
        gst_object_unref(pad);
    }
    _probes.clear();
}

GstPadProbeReturn DecodedAudioProbe::onBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<DecodedAudioProbe *>(data);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    GstAudioInfo audio;
    const bool known = caps && gst_audio_info_from_caps(&audio, caps) &&
                       GST_AUDIO_INFO_FORMAT(&audio) == GST_AUDIO_FORMAT_S16;
    if (caps)
        gst_caps_unref(caps);
    // Only S16 audio with known caps is measured. Other buffers pass through unmeasured.
    if (!known)
        return GST_PAD_PROBE_OK;
    GstMapInfo map;
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const int channels = GST_AUDIO_INFO_CHANNELS(&audio);
    const auto *samples = reinterpret_cast<const qint16 *>(map.data);
    // Each frame holds two bytes per channel. For example, 3840 bytes of stereo give 960 frames.
    const qint64 frames = qint64(map.size) / (2 * channels);

    QMutexLocker lock(&self->_mutex);
    Window &w = self->_windows[pad];
    // A change in channel count restarts the window, dropping its partial sums and its last
    // reading.
    if (w.channels != channels) {
        w = Window{};
        w.channels = channels;
        w.sumSquares.assign(size_t(channels), 0.0);
    }
    w.rate = GST_AUDIO_INFO_RATE(&audio);
    for (qint64 f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const double v = samples[f * channels + c] / 32768.0;
            w.sumSquares[size_t(c)] += v * v;
        }
        const float first = samples[f * channels] / 32768.0f;
        // Crossings come from the first channel only, and any sign change counts once. A sine
        // therefore gives two per period.
        if ((first >= 0) != (w.last >= 0))
            ++w.crossings;
        w.last = first;
    }
    w.samples += frames;
    if (w.samples >= qint64(w.rate * windowSeconds)) {
        Reading r;
        r.channels = channels;
        for (double sum : w.sumSquares) {
            const double rms = std::sqrt(sum / double(w.samples));
            // A silent channel reports -200 dB instead of taking the log of zero.
            r.levelDb.push_back(rms > 0 ? 20 * std::log10(rms) : -200.0);
        }
        // Tracing 440 Hz over 12000 frames at 48000 Hz: about 220 crossings, and 220 / 2 / 0.25 s
        // = 440 Hz.
        r.frequency = w.crossings / 2.0 / (double(w.samples) / w.rate);
        w.reading = r;
        w.samples = 0;
        w.crossings = 0;
        std::fill(w.sumSquares.begin(), w.sumSquares.end(), 0.0);
    }
    lock.unlock();
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

std::vector<DecodedAudioProbe::Reading> DecodedAudioProbe::readings() const
{
    // Readings are copied under the lock because onBuffer writes from streaming threads. They come
    // in map order by pad address, not in track order.
    QMutexLocker lock(&_mutex);
    std::vector<Reading> out;
    for (const auto &[pad, w] : _windows)
        out.push_back(w.reading);
    return out;
}

double DecodedAudioProbe::toneLevel(double frequency, int channel) const
{
    double loudest = -200.0;
    for (const auto &r : readings()) {
        // The tolerance is relative: for 440 Hz, readings strictly between 374 and 506 Hz match.
        // Decoders with no such channel are skipped.
        if (channel < int(r.levelDb.size()) && std::abs(r.frequency - frequency) < frequency * 0.15)
            loudest = std::max(loudest, r.levelDb[size_t(channel)]);
    }
    return loudest;
}
