// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "floor_run.h"

#include "core/webrtc/gst/encode/h264_encoder.h"
#include "cpu_usage.h"
#include "stamp_pattern.h"

#include <QElapsedTimer>
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

// What the appsink's streaming thread fills in; read on the main thread under the lock.
struct FloorRun::Pipeline
{
    // The fields below are written by onSample on the streaming thread and read by the main
    // thread, both under lock.
    gstx::ElementPtr pipeline;
    std::unique_ptr<gstx::H264Encoder> encoder;
    QMutex lock;
    // Stays false until _beginMeasuring. Until then frames only set sawFirst and size and are
    // neither timed nor counted.
    bool measuring = false;
    bool sawFirst = false;
    std::vector<double> latencyMs;
    // previousCounter detects repeats; first and last give the span that _finish turns into lost
    // frames.
    std::optional<std::uint32_t> firstCounter, lastCounter, previousCounter;
    quint64 unreadable = 0;
    quint64 repeated = 0;
    QSize size;

    // Runs on the appsink's streaming thread. The clock is read right after the pull, before
    // mapping and reading the stamp, so reading the stamp adds nothing to the latency.
    static GstFlowReturn onSample(GstAppSink *sink, gpointer data)
    {
        auto *self = static_cast<Pipeline *>(data);
        gstx::SamplePtr sample(gst_app_sink_pull_sample(sink));
        if (!sample)
            return GST_FLOW_OK;
        const std::uint64_t now = StampPattern::nowMicros();
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())))
            return GST_FLOW_OK;
        GstVideoFrame frame;
        if (!gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample.get()), GST_MAP_READ))
            return GST_FLOW_OK;
        // Reads the stamp from plane 0 (Y in I420). An empty result means the stamp could not be
        // read.
        const auto stamp = StampPattern::read(
            static_cast<const std::uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame),
            GST_VIDEO_FRAME_HEIGHT(&frame), StampPattern::PixelLayout{});
        gst_video_frame_unmap(&frame);
        // The lock is taken only after unmapping, so the main thread's short reads wait as little
        // as possible.
        QMutexLocker locker(&self->lock);
        self->sawFirst = true;
        self->size = QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
        if (!self->measuring)
            return GST_FLOW_OK;
        if (!stamp) {
            ++self->unreadable;
            return GST_FLOW_OK;
        }
        // The same counter as the previous decoded frame means no new picture was painted between
        // two captures. Such frames are counted but not timed.
        if (self->previousCounter == stamp->counter) {
            ++self->repeated;
            return GST_FLOW_OK;
        }
        self->previousCounter = stamp->counter;
        if (!self->firstCounter)
            self->firstCounter = stamp->counter;
        self->lastCounter = stamp->counter;
        // The difference is taken as signed, so a stamp ahead of the clock gives a negative value
        // instead of wrapping. For example, now = 1,050,000 µs and stamp = 1,012,500 µs gives 37.5
        // ms.
        self->latencyMs.push_back(double(std::int64_t(now - stamp->micros)) / 1000.0);
        return GST_FLOW_OK;
    }
};

FloorRun::FloorRun(RunConfig config, QObject *parent) : QObject(parent), _config(std::move(config))
{
    // The one single-shot timer serves two phases: first the warm-up, then the measure.
    _phaseTimer.setSingleShot(true);
}

FloorRun::~FloorRun()
{
    // The pipeline stops before the processes end, so capture no longer reads from the X server
    // when it goes. Processes end in reverse order, the painter before Xvfb, each with terminate
    // and then kill after 5 s.
    if (_pipeline && _pipeline->pipeline)
        gst_element_set_state(_pipeline->pipeline.get(), GST_STATE_NULL);
    for (auto it = _processes.rbegin(); it != _processes.rend(); ++it) {
        if (QProcess *p = *it; p && p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000))
                p->kill();
        }
    }
}

void FloorRun::start()
{
    auto *xvfb = new QProcess(this);
    endWithParent(xvfb);
    _processes.emplace_back(xvfb);
    // With -displayfd 1, Xvfb picks a free display and writes its number on stdout, which the
    // readyRead handler below waits for.
    xvfb->start(QStringLiteral("Xvfb"),
                {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                 QStringLiteral("0"),
                 QStringLiteral("%1x%2x24").arg(_config.width).arg(_config.height),
                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    connect(xvfb, &QProcess::readyReadStandardOutput, this, [this, xvfb] {
        const QString number = QString::fromUtf8(xvfb->readAllStandardOutput()).trimmed();
        // An empty read is ignored; the handler acts on a read that carries the number.
        if (number.isEmpty())
            return;
        const QString display = QLatin1Char(':') + number;
        auto *painter = new QProcess(this);
        endWithParent(painter);
        _processes.emplace_back(painter);
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        // Removed so the painter draws on the X display instead of inheriting the offscreen
        // platform set in this process.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        painter->setProcessEnvironment(environment);
        painter->setProcessChannelMode(QProcess::ForwardedChannels);
        painter->start(_config.painterProgram,
                       {QStringLiteral("--fps"), QString::number(_config.fps)});
        // The window needs a moment to map and paint its first stamp.
        QTimer::singleShot(1000, this, [this, display] { _startPipeline(display); });
    });
    connect(xvfb, &QProcess::errorOccurred, this,
            [this](QProcess::ProcessError) { _finish(QStringLiteral("cannot run Xvfb")); });
    // An X server that never says its number, a painter that never paints: the run still ends.
    QTimer::singleShot(_config.firstFrameLimit + _config.warmup + _config.measure +
                           std::chrono::seconds(10),
                       this, [this] { _finish(QStringLiteral("the floor did not finish in time")); });
}

void FloorRun::_startPipeline(const QString &display)
{
    _pipeline = std::make_unique<Pipeline>();
    // kbps is turned into bits per second: 6000 becomes 6,000,000.
    _pipeline->encoder = gstx::H264Encoder::create(_config.fps, _config.bitrateKbps * 1000);
    if (!_pipeline->encoder)
        return _finish(QStringLiteral("no H.264 encoder"));
    // The sending branch's elements and settings, then a decoder as the receiver has it.
    const QString description =
        QStringLiteral(
            "ximagesrc display-name=%1 use-damage=false show-pointer=true "
            "! capsfilter caps=\"video/x-raw,framerate=%2/1\" "
            "! queue max-size-buffers=1 max-size-bytes=0 max-size-time=0 leaky=downstream "
            "! videoconvert n-threads=2 "
            "! capsfilter name=raw caps=\"video/x-raw,format=I420\" "
            "capsfilter name=coded caps=\"video/x-h264,profile=constrained-baseline,"
            "stream-format=byte-stream\" "
            "! h264parse ! avdec_h264 output-corrupt=false thread-type=slice "
            "! videoconvert n-threads=2 ! capsfilter caps=\"video/x-raw,format=I420\" "
            "! appsink name=sink sync=false max-buffers=1 drop=true qos=false")
            .arg(display)
            .arg(_config.fps);
    GError *raw = nullptr;
    GstElement *parsed = gst_parse_launch(description.toUtf8().constData(), &raw);
    gstx::ErrorPtr error(raw);
    if (!parsed || error)
        return _finish(QStringLiteral("floor pipeline: ") +
                       QString::fromUtf8(error ? error->message : "none"));
    // ref_sink takes the floating reference, so ElementPtr owns the pipeline.
    _pipeline->pipeline = gstx::ElementPtr(GST_ELEMENT(gst_object_ref_sink(parsed)));
    // The encoder goes between the two halves: parse_launch cannot take a ready element.
    GstBin *bin = GST_BIN(_pipeline->pipeline.get());
    gstx::ElementPtr rawVideo(gst_bin_get_by_name(bin, "raw"));
    gstx::ElementPtr coded(gst_bin_get_by_name(bin, "coded"));
    GstElement *encoder = _pipeline->encoder->element();
    gst_bin_add(bin, encoder);
    if (!gst_element_link_many(rawVideo.get(), encoder, coded.get(), nullptr))
        return _finish(QStringLiteral("cannot link the encoder"));

    gstx::ElementPtr sink(gst_bin_get_by_name(bin, "sink"));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Pipeline::onSample;
    // The user data is the Pipeline owned by _pipeline. The pipeline is set to NULL in _finish and
    // in the destructor, which ends the callbacks before it can go.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, _pipeline.get(), nullptr);
    if (gst_element_set_state(_pipeline->pipeline.get(), GST_STATE_PLAYING) ==
        GST_STATE_CHANGE_FAILURE)
        return _finish(QStringLiteral("the floor pipeline did not start"));
    // The warm-up starts at the first decoded frame, as the other columns' does; a loaded
    // machine may take seconds to get there.
    auto *firstFrame = new QTimer(this);
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    connect(firstFrame, &QTimer::timeout, this, [this, firstFrame, waited] {
        bool seen = false;
        {
            QMutexLocker locker(&_pipeline->lock);
            seen = _pipeline->sawFirst;
        }
        if (seen) {
            firstFrame->deleteLater();
            // This first slot on the phase timer covers the warm-up; _beginMeasuring removes it
            // before it reuses the timer.
            connect(&_phaseTimer, &QTimer::timeout, this, &FloorRun::_beginMeasuring);
            _phaseTimer.start(_config.warmup);
        } else if (waited->elapsed() > _config.firstFrameLimit.count()) {
            firstFrame->deleteLater();
            _finish(QStringLiteral("no decoded frame within %1 s")
                        .arg(double(_config.firstFrameLimit.count()) / 1000.0));
        }
    });
    firstFrame->start(50);
}

void FloorRun::_beginMeasuring()
{
    // Without this disconnect, the measure timeout would call _beginMeasuring again as well as the
    // finishing slot.
    disconnect(&_phaseTimer, nullptr, this, nullptr);
    {
        QMutexLocker locker(&_pipeline->lock);
        _pipeline->measuring = true;
    }
    // The CPU meter starts at the same moment as measuring, so its wall time is the window that
    // frames/s divides by.
    auto cpu = std::make_shared<bench::CpuMeter>();
    cpu->start();
    connect(&_phaseTimer, &QTimer::timeout, this, [this, cpu] {
        _result.windowSeconds = cpu->wallSeconds();
        _result.cpuPercent = cpu->percent();
        _finish();
    });
    _phaseTimer.start(_config.measure);
}

void FloorRun::_finish(const QString &error)
{
    // Only the first call counts, so the first error, or success, decides the result.
    if (_done)
        return;
    _done = true;
    _result.error = error;
    if (_pipeline && _pipeline->pipeline) {
        // The pipeline goes to NULL before the copy, so the streaming thread no longer appends
        // while the data is read.
        gst_element_set_state(_pipeline->pipeline.get(), GST_STATE_NULL);
        QMutexLocker locker(&_pipeline->lock);
        _result.latencyMs = _pipeline->latencyMs;
        _result.distinctFrames = _pipeline->latencyMs.size();
        _result.unreadableFrames = _pipeline->unreadable;
        _result.repeatedFrames = _pipeline->repeated;
        _result.frameSize = _pipeline->size;
        _result.codec = QStringLiteral("H264 (") + _pipeline->encoder->factory() + u')';
        // Lost frames are the counters spanned minus the distinct ones: first 100 and last 399
        // span 300; with 297 distinct, 3 are lost. The subtraction is done in uint32, so a counter
        // that wrapped still gives the span.
        if (_pipeline->firstCounter)
            _result.lostFrames = quint64(*_pipeline->lastCounter - *_pipeline->firstCounter + 1) -
                                 _result.distinctFrames;
    }
    // Queued so finished is never emitted from inside start() or _startPipeline, for example on an
    // early failure; the awaiting coroutine receives it from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT finished(_result); }, Qt::QueuedConnection);
}
