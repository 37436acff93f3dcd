// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QMutex>
#include <QString>
#include <gst/gst.h>
#include <map>
#include <vector>

// Listens to every Opus decoder of a receiving pipeline: per decoder, its channel count, the
// loudness of each channel and the main frequency (from zero crossings) over the last few
// hundred milliseconds. Tells the tones of several received tracks apart without playing them.
class DecodedAudioProbe
{
public:
    struct Reading
    {
        int channels = 0;
        std::vector<double> levelDb; // per channel
        double frequency = 0;        // of the first channel, Hz
    };

    ~DecodedAudioProbe();

    // Attaches to the decoders of `pipeline` not yet listened to; returns how many are listened to.
    int attach(GstElement *pipeline);
    std::vector<Reading> readings() const;
    // The loudest level (dB) of a decoder whose first channel carries `frequency` (±15 %), or
    // -200 when none does.
    double toneLevel(double frequency, int channel = 0) const;
    void detach();

private:
    struct Window
    {
        int channels = 0;
        std::vector<double> sumSquares;
        qint64 samples = 0;
        qint64 crossings = 0;
        int rate = 48000;
        float last = 0;
        Reading reading;
    };
    static GstPadProbeReturn onBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer data);

    mutable QMutex _mutex;
    std::map<GstPad *, Window> _windows;
    std::vector<std::pair<GstPad *, gulong>> _probes;
};
