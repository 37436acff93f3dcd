// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "level_meter.h"

#include <QDateTime>
#include <algorithm>
#include <vector>
#include <cmath>

LevelMeter::LevelMeter(QString device, QObject *parent)
    : QObject(parent), _device(std::move(device))
{
    _timer.setInterval(20);
    connect(&_timer, &QTimer::timeout, this, &LevelMeter::poll);
}

LevelMeter::~LevelMeter()
{
    stop();
}

bool LevelMeter::start()
{
    const QString description =
        QStringLiteral("pulsesrc device=%1 ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! "
                       "level interval=50000000 post-messages=true ! fakesink sync=false")
            .arg(_device);
    GError *raw = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &raw);
    gstx::ErrorPtr error(raw);
    if (!pipeline)
        return false;
    _pipeline = gstx::ElementPtr(GST_ELEMENT(gst_object_ref_sink(pipeline)));
    if (gst_element_set_state(_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stop();
        return false;
    }
    _timer.start();
    return true;
}

void LevelMeter::stop()
{
    _timer.stop();
    if (_pipeline) {
        gst_element_set_state(_pipeline.get(), GST_STATE_NULL);
        gstx::BusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(_pipeline.get())));
        gst_bus_set_flushing(bus.get(), TRUE);
    }
    _pipeline.reset();
}

void LevelMeter::poll()
{
    if (!_pipeline)
        return;
    gstx::BusPtr bus(gst_pipeline_get_bus(GST_PIPELINE(_pipeline.get())));
    while (GstMessage *message = gst_bus_pop(bus.get())) {
        const GstStructure *s = gst_message_get_structure(message);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && s &&
            gst_structure_has_name(s, "level")) {
            const GValue *rms = gst_structure_get_value(s, "rms");
            double loudest = -200.0;
            // "level" still posts a GValueArray, one RMS value (dB) per channel.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (rms && G_VALUE_HOLDS(rms, G_TYPE_VALUE_ARRAY)) {
                auto *values = static_cast<GValueArray *>(g_value_get_boxed(rms));
                for (guint i = 0; values && i < values->n_values; ++i) {
                    const double db = g_value_get_double(g_value_array_get_nth(values, i));
                    if (std::isfinite(db))
                        loudest = std::max(loudest, db);
                }
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
            _readings.emplace_back(QDateTime::currentMSecsSinceEpoch(), loudest);
            while (_readings.size() > 400)
                _readings.pop_front();
        }
        gst_message_unref(message);
    }
}

double LevelMeter::levelDb(int windowMs) const
{
    const qint64 since = QDateTime::currentMSecsSinceEpoch() - windowMs;
    std::vector<double> window;
    for (const auto &[at, db] : _readings) {
        if (at >= since)
            window.push_back(db);
    }
    if (window.empty())
        return -200.0;
    // The median: a reading or two of silence (the sound server skipping a beat on a loaded
    // machine reads -200 dB) would drag a mean of decibels far down.
    const auto middle = window.begin() + std::ptrdiff_t(window.size() / 2);
    std::nth_element(window.begin(), middle, window.end());
    return *middle;
}
