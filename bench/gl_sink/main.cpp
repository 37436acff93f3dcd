// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// One live picture (1920x1080@30 by default) shown full-window by two presentation paths, for the
// same seconds on the same source, one path after the other in a process of its own:
//   qvideosink: the application's path. appsink → VideoFrameRelay (the copy into a QVideoFrame,
//               the hop to the main thread) → QVideoSink → QML VideoOutput, which uploads the
//               three I420 planes and converts them in the scene graph's shader.
//   glsink:     GStreamer's Qt Quick GL path. glupload → glcolorconvert (I420 to RGBA on
//               GStreamer's GL thread) → qml6glsink → GstGLQt6VideoItem, which draws the RGBA
//               texture in a context shared with the scene graph's.
// --convert cpu puts videoconvert to RGBA in front of both sinks instead (no conversion in GL), so
// that only the sink differs.
// The source is videotestsrc, live, I420 in system memory: what avdec_h264 hands the
// application's chain, without a decoder whose cost would be the same on both paths and only
// add noise to the comparison on a small machine.
// Per path it prints the frames handed to the sink per second, the window frames that showed a
// new video frame, the window's frame rate, the delay from the frame reaching the sink's pad to
// the end of the swap that showed it, and the process's CPU.
//   glimmora-bench-gl-sink [--path both|qvideosink|glsink] [--seconds 8] [--warmup 2]
//                          [--width 1920] [--height 1080] [--fps 30]
//                          [--render-loop app|basic|threaded] [--convert shader|cpu] [--smoke]
// Run it under scripts/with-test-env.sh (a display is needed). It asserts nothing about time.
#include "command_line.h"
#include "core/webrtc/gst/render/video_frame_relay.h"
#include "cpu_usage.h"
#include "event_wait.h"
#include "host_window.h"
#include "result_table.h"
#include "statistics.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRunnable>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoSink>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <map>
#include <sys/prctl.h>

using bench::figure;
using namespace std::chrono_literals;

namespace {

// Lines a path's process prints for the side-by-side table of a run of both paths.
constexpr char figureTag[] = "gl-sink-figure ";

// What one path's run counts. The streaming thread, the main thread and the scene graph's render
// thread (the main thread with the basic render loop) all write here.
struct Counters
{
    QMutex mutex;
    bool counting = false;
    // By the frame's timestamp (µs): when it reached the sink's pad, and (QVideoSink path) when
    // the relay handed it to the QVideoSink, in ms of bench::nowMs().
    std::map<qint64, double> atSinkPad;
    std::map<qint64, double> atHandOff;
    int sinkFrames = 0;    // frames that reached the sink's pad while counting
    int handedFrames = 0;  // frames handed to the QVideoSink while counting
    int windowFrames = 0;  // swaps while counting
    int presented = 0;     // swaps that showed a frame not shown before
    int presentedEver = 0; // the same, warm-up included
    qint64 synced = -1;    // the frame the last synchronisation took
    qint64 lastShown = -1; // the frame of the last swap
    std::vector<double> fromSinkPadMs;
    std::vector<double> fromHandOffMs;
    // Where a window frame's time goes: its synchronisation, and from there to the end of its
    // swap (with Qt's OpenGL backend the frame's GL commands run when it ends, before the swap).
    double syncStart = -1;
    double syncEnd = -1;
    std::vector<double> syncMs;
    std::vector<double> renderAndSwapMs;

    // Entries older than the newest by more than a few seconds are no use.
    static void trim(std::map<qint64, double> &m)
    {
        while (m.size() > 300)
            m.erase(m.begin());
    }
};

GstPadProbeReturn noteAtSinkPad(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *counters = static_cast<Counters *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    const double now = bench::nowMs();
    QMutexLocker lock(&counters->mutex);
    counters->atSinkPad[qint64(GST_BUFFER_PTS(buffer) / 1000)] = now;
    Counters::trim(counters->atSinkPad);
    if (counters->counting)
        ++counters->sinkFrames;
    return GST_PAD_PROBE_OK;
}

GstFlowReturn onNewSample(GstAppSink *sink, gpointer data)
{
    auto *relay = static_cast<gstx::VideoFrameRelay *>(data);
    if (GstSample *sample = gst_app_sink_pull_sample(sink)) {
        relay->pushSample(sample);
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

// qml6glsink needs the scene graph's GL context, which exists only once the window renders: the
// pipeline starts from a job run on the render thread before its next synchronisation.
class StartPipeline : public QRunnable
{
public:
    explicit StartPipeline(GstElement *pipeline)
        : _pipeline(static_cast<GstElement *>(gst_object_ref(pipeline)))
    {}
    ~StartPipeline() override { gst_object_unref(_pipeline); }
    void run() override { gst_element_set_state(_pipeline, GST_STATE_PLAYING); }

private:
    GstElement *_pipeline;
};

GstElement *make(const char *factory, GstElement *bin)
{
    GstElement *element = gst_element_factory_make(factory, nullptr);
    if (element)
        gst_bin_add(GST_BIN(bin), element);
    return element;
}

struct Options
{
    QString path;
    int width = 1920;
    int height = 1080;
    int fps = 30;
    int seconds = 8;
    int warmup = 2;
    // I420 to RGBA by videoconvert before the sink on both paths, instead of in GL (the
    // VideoOutput's shader, glcolorconvert).
    bool cpuConvert = false;
    bool smoke = false;
};

QString renderLoopName()
{
    const QByteArray loop = qgetenv("QSG_RENDER_LOOP");
    return loop.isEmpty() ? u"Qt's choice (threaded)"_qs : QString::fromLatin1(loop);
}

// Set in a path's process that a run of both paths started: it prints its figures for the table.
bool printFigures = false;

void printFigure(const char *key, const QString &value)
{
    if (printFigures)
        std::printf("%s%s=%s\n", figureTag, key, qPrintable(value));
}

// One path, in this process. 0: measured (or the path's element is missing), 1: broken.
int runPath(const Options &o)
{
    const bool gl = o.path == QLatin1String("glsink");
    const char *name = gl ? (o.cpuConvert ? "qml6glsink (RGBA from videoconvert)" : "qml6glsink")
                          : (o.cpuConvert ? "QVideoSink (RGBA from videoconvert)" : "QVideoSink");
    gst_init(nullptr, nullptr);
    if (gl) {
        for (const char *factory : {"qml6glsink", "glupload", "glcolorconvert"}) {
            if (GstElementFactory *f = gst_element_factory_find(factory)) {
                gst_object_unref(f);
                continue;
            }
            const char *package =
                qstrcmp(factory, "qml6glsink") == 0 ? "gstreamer1.0-qt6" : "gstreamer1.0-gl";
            std::printf("gl-sink: %s: the GStreamer element %s is missing; install the package %s "
                        "to measure this path\n",
                        name, factory, package);
            printFigure("missing", QString::fromLatin1(package));
            return 0;
        }
    }

    GstElement *pipeline = gst_pipeline_new("bench");
    GstElement *source = make("videotestsrc", pipeline);
    GstElement *filter = make("capsfilter", pipeline);
    g_object_set(source, "is-live", TRUE, "pattern", 0 /* smpte */, "horizontal-speed", 8, nullptr);
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                        G_TYPE_INT, o.width, "height", G_TYPE_INT, o.height,
                                        "framerate", GST_TYPE_FRACTION, o.fps, 1, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);

    // The element is made before the QML that names its item is loaded: making it registers
    // the item's QML type.
    GstElement *sink = nullptr;
    std::shared_ptr<gstx::VideoFrameRelay> relay;
    bool linked = false;
    // With --convert cpu: RGBA made on the CPU and drawn as it is, with no conversion in GL.
    GstElement *head = filter;
    if (!gst_element_link(source, filter)) {
        gst_object_unref(pipeline);
        return 1;
    }
    if (o.cpuConvert) {
        GstElement *convert = make("videoconvert", pipeline);
        GstElement *rgba = make("capsfilter", pipeline);
        if (!convert || !rgba || !gst_element_link_many(filter, convert, rgba, nullptr)) {
            gst_object_unref(pipeline);
            return 1;
        }
        g_object_set(convert, "n-threads", 2, nullptr);
        GstCaps *rgbaCaps = gst_caps_from_string("video/x-raw,format=RGBA");
        g_object_set(rgba, "caps", rgbaCaps, nullptr);
        gst_caps_unref(rgbaCaps);
        head = rgba;
    }
    if (gl && o.cpuConvert) {
        GstElement *upload = make("glupload", pipeline);
        sink = make("qml6glsink", pipeline);
        linked = upload && sink && gst_element_link_many(head, upload, sink, nullptr);
    } else if (gl) {
        GstElement *upload = make("glupload", pipeline);
        GstElement *convert = make("glcolorconvert", pipeline);
        sink = make("qml6glsink", pipeline);
        linked = upload && convert && sink &&
                 gst_element_link_many(head, upload, convert, sink, nullptr);
    } else {
        // As the application's receive chain sets its sink for frames shown at once.
        sink = make("appsink", pipeline);
        GstCaps *sinkCaps = gst_caps_from_string(o.cpuConvert ? "video/x-raw,format=RGBA"
                                                              : "video/x-raw,format=I420");
        g_object_set(sink, "caps", sinkCaps, "max-buffers", 1, "drop", TRUE, nullptr);
        gst_caps_unref(sinkCaps);
        relay = gstx::VideoFrameRelay::create();
        GstAppSinkCallbacks callbacks{};
        // The relay copies I420 and RGBA alike.
        callbacks.new_sample = onNewSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, relay.get(), nullptr);
        linked = gst_element_link_many(head, sink, nullptr);
    }
    if (!linked) {
        std::fprintf(stderr, "gl-sink: %s: the pipeline could not be built\n", name);
        gst_object_unref(pipeline);
        return 1;
    }
    // Both sinks show a frame as soon as it arrives, as the application does.
    g_object_set(sink, "sync", FALSE, "qos", FALSE, nullptr);
    Counters counters;
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, noteAtSinkPad, &counters, nullptr);
    gst_object_unref(sinkPad);

    QTemporaryDir scratch;
    const QString qmlPath = scratch.filePath(u"view.qml"_qs);
    {
        QFile qml(qmlPath);
        if (!qml.open(QIODevice::WriteOnly))
            return 1;
        qml.write(gl ? "import QtQuick\n"
                       "import org.freedesktop.gstreamer.Qt6GLVideoItem 1.0\n"
                       "Rectangle { color: \"black\"\n"
                       "  GstGLQt6VideoItem { objectName: \"video\"; anchors.fill: parent } }\n"
                     : "import QtQuick\n"
                       "import QtMultimedia\n"
                       "Rectangle { color: \"black\"\n"
                       "  VideoOutput { objectName: \"video\"; anchors.fill: parent } }\n");
    }
    auto view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setFlags(Qt::FramelessWindowHint);
    view->setGeometry(0, 0, o.width, o.height);
    view->setSource(QUrl::fromLocalFile(qmlPath));
    QQuickItem *video =
        view->rootObject() ? view->rootObject()->findChild<QQuickItem *>(u"video"_qs) : nullptr;
    if (!video) {
        std::fprintf(stderr, "gl-sink: %s: the view could not be made\n", name);
        for (const QQmlError &error : view->errors())
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        gst_object_unref(pipeline);
        return 1;
    }
    QVideoSink *videoSink = nullptr;
    if (gl) {
        g_object_set(sink, "widget", video, nullptr);
    } else {
        videoSink = video->property("videoSink").value<QVideoSink *>();
        QObject::connect(relay.get(), &gstx::VideoFrameRelay::frameReady, videoSink,
                         [&counters, videoSink](const QVideoFrame &frame) {
                             videoSink->setVideoFrame(frame);
                             const double now = bench::nowMs();
                             QMutexLocker lock(&counters.mutex);
                             counters.atHandOff[frame.startTime()] = now;
                             Counters::trim(counters.atHandOff);
                             if (counters.counting)
                                 ++counters.handedFrames;
                         });
    }

    // The frame the scene graph took at its synchronisation is on screen when that frame's swap
    // ends. Both signals come on the render thread. The QVideoSink's current frame is the one the
    // VideoOutput took (it is set on the main thread, which is blocked, or is the render thread,
    // while the scene graph synchronises). The GL item takes the newest buffer its sink gave it;
    // the sink's last sample is that buffer, save for a frame that arrives in the microseconds
    // between the sink noting it and handing it to the item.
    QObject::connect(
        view.get(), &QQuickWindow::beforeSynchronizing, view.get(),
        [&] {
            const double now = bench::nowMs();
            QMutexLocker lock(&counters.mutex);
            counters.syncStart = now;
        },
        Qt::DirectConnection);
    QObject::connect(
        view.get(), &QQuickWindow::afterSynchronizing, view.get(),
        [&] {
            qint64 shown = -1;
            if (gl) {
                GstSample *sample = nullptr;
                g_object_get(sink, "last-sample", &sample, nullptr);
                if (sample) {
                    GstBuffer *buffer = gst_sample_get_buffer(sample);
                    if (buffer && GST_BUFFER_PTS_IS_VALID(buffer))
                        shown = qint64(GST_BUFFER_PTS(buffer) / 1000);
                    gst_sample_unref(sample);
                }
            } else {
                const QVideoFrame frame = videoSink->videoFrame();
                if (frame.isValid())
                    shown = frame.startTime();
            }
            const double now = bench::nowMs();
            QMutexLocker lock(&counters.mutex);
            counters.synced = shown;
            if (counters.counting && counters.syncStart >= 0)
                counters.syncMs.push_back(now - counters.syncStart);
            counters.syncEnd = now;
        },
        Qt::DirectConnection);
    QObject::connect(
        view.get(), &QQuickWindow::frameSwapped, view.get(),
        [&] {
            const double now = bench::nowMs();
            QMutexLocker lock(&counters.mutex);
            const qint64 shown = counters.synced;
            const bool isNew = shown >= 0 && shown != counters.lastShown;
            counters.lastShown = shown;
            if (isNew)
                ++counters.presentedEver;
            if (!counters.counting)
                return;
            ++counters.windowFrames;
            if (counters.syncEnd >= 0)
                counters.renderAndSwapMs.push_back(now - counters.syncEnd);
            if (!isNew)
                return;
            ++counters.presented;
            if (auto it = counters.atSinkPad.find(shown); it != counters.atSinkPad.end())
                counters.fromSinkPadMs.push_back(now - it->second);
            if (auto it = counters.atHandOff.find(shown); it != counters.atHandOff.end())
                counters.fromHandOffMs.push_back(now - it->second);
        },
        Qt::DirectConnection);

    view->show();
    view->scheduleRenderJob(new StartPipeline(pipeline), QQuickWindow::BeforeSynchronizingStage);
    view->update();

    GstBus *bus = gst_element_get_bus(pipeline);
    auto failed = [&] {
        GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        if (!message)
            return false;
        GError *error = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        std::fprintf(stderr, "gl-sink: %s: %s\n%s\n", name, error->message, debug ? debug : "");
        g_clear_error(&error);
        g_free(debug);
        gst_message_unref(message);
        return true;
    };
    bool broken = false;
    auto presentedEver = [&] {
        QMutexLocker lock(&counters.mutex);
        return counters.presentedEver;
    };
    if (!bench::waitUntil([&] { return (broken = failed()) || presentedEver() > 0; }, 20s) ||
        broken) {
        std::fprintf(stderr, "gl-sink: %s: no frame was presented\n", name);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
        return 1;
    }
    bench::pause(std::chrono::seconds(o.warmup));

    bench::CpuMeter cpu;
    {
        QMutexLocker lock(&counters.mutex);
        counters.counting = true;
    }
    cpu.start();
    bench::waitUntil([&] { return (broken = failed()); }, std::chrono::seconds(o.seconds));
    const double wall = cpu.wallSeconds();
    const double cpuPercent = cpu.percent();
    {
        QMutexLocker lock(&counters.mutex);
        counters.counting = false;
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);

    QMutexLocker lock(&counters.mutex);
    const auto fromPad = bench::summarize(counters.fromSinkPadMs);
    const auto fromHandOff = bench::summarize(counters.fromHandOffMs);
    const QString size = QStringLiteral("%1x%2@%3").arg(o.width).arg(o.height).arg(o.fps);
    std::printf("\ngl-sink: %s, %s, render loop %s, %.1f s measured\n", name, qPrintable(size),
                qPrintable(renderLoopName()), wall);
    std::printf("  fps reaching the sink:        %s\n",
                qPrintable(figure(counters.sinkFrames / wall)));
    if (!gl)
        std::printf("  fps handed to the QVideoSink: %s\n",
                    qPrintable(figure(counters.handedFrames / wall)));
    std::printf("  fps presented:                %s\n",
                qPrintable(figure(counters.presented / wall)));
    std::printf("  window frames per second:     %s\n",
                qPrintable(figure(counters.windowFrames / wall)));
    std::printf("  sink pad → swap (ms):         median %s, p95 %s, max %s (%zu frames)\n",
                qPrintable(figure(fromPad.median)), qPrintable(figure(fromPad.p95)),
                qPrintable(figure(fromPad.max)), fromPad.count);
    if (!gl)
        std::printf("  QVideoSink hand-off → swap:   median %s, p95 %s, max %s (ms)\n",
                    qPrintable(figure(fromHandOff.median)), qPrintable(figure(fromHandOff.p95)),
                    qPrintable(figure(fromHandOff.max)));
    const auto sync = bench::summarize(counters.syncMs);
    const auto renderAndSwap = bench::summarize(counters.renderAndSwapMs);
    std::printf("  per window frame (ms):        synchronisation median %s, p95 %s; "
                "render and swap median %s, p95 %s\n",
                qPrintable(figure(sync.median)), qPrintable(figure(sync.p95)),
                qPrintable(figure(renderAndSwap.median)), qPrintable(figure(renderAndSwap.p95)));
    std::printf("  CPU: %s %% of one core\n", qPrintable(figure(cpuPercent, 0)));
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("  load average at the end: %.2f %.2f %.2f on %d cores\n", load[0], load[1],
                    load[2], QThread::idealThreadCount());
    printFigure("sink", figure(counters.sinkFrames / wall));
    printFigure("handed", gl ? u"-"_qs : figure(counters.handedFrames / wall));
    printFigure("presented", figure(counters.presented / wall));
    printFigure("window", figure(counters.windowFrames / wall));
    printFigure("padMedian", figure(fromPad.median));
    printFigure("padP95", figure(fromPad.p95));
    printFigure("handOffMedian", gl ? u"-"_qs : figure(fromHandOff.median));
    printFigure("handOffP95", gl ? u"-"_qs : figure(fromHandOff.p95));
    printFigure("syncMedian", figure(sync.median));
    printFigure("renderSwapMedian", figure(renderAndSwap.median));
    printFigure("cpu", figure(cpuPercent, 0));
    std::fflush(stdout);
    const bool presentedNone = counters.presented == 0;
    lock.unlock();

    view.reset();
    gst_object_unref(pipeline);
    return broken || presentedNone ? 1 : 0;
}

// Both paths, each in a process of its own (a GL sink torn down and a second window's scene graph
// made in the same process would measure something else), then the figures side by side.
int runBoth(const QStringList &arguments, bool cpuConvert)
{
    static const QStringList paths{u"qvideosink"_qs, u"glsink"_qs};
    std::vector<std::map<QString, QString>> results(size_t(paths.size()));
    int status = 0;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process.start(QCoreApplication::applicationFilePath(),
                      QStringList(arguments) << u"--path"_qs << paths[i] << u"--figures"_qs);
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
        }
        const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith(figureTag)) {
                const QString entry = QString::fromUtf8(line.mid(qsizetype(sizeof figureTag) - 1));
                const qsizetype eq = entry.indexOf(u'=');
                results[size_t(i)][entry.left(eq)] = entry.mid(eq + 1);
            } else if (!line.isEmpty()) {
                std::printf("%s\n", line.constData());
            }
        }
        std::fflush(stdout);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            std::fprintf(stderr, "gl-sink: the %s run failed\n", qPrintable(paths[i]));
            status = 1;
        }
    }

    bench::ResultTable table;
    table.setColumns({u"QVideoSink"_qs, u"qml6glsink"_qs});
    auto row = [&](const char *title, const char *key) {
        QStringList cells;
        for (const auto &r : results) {
            const auto it = r.find(QString::fromLatin1(key));
            cells << (r.count(u"missing"_qs) ? u"missing"_qs
                      : it != r.end()        ? it->second
                                             : u"-"_qs);
        }
        table.addRow(QString::fromUtf8(title), cells);
    };
    row("fps reaching the sink", "sink");
    row("fps handed to the QVideoSink", "handed");
    row("fps presented", "presented");
    row("window frames per second", "window");
    row("sink pad → swap median (ms)", "padMedian");
    row("sink pad → swap p95 (ms)", "padP95");
    row("hand-off → swap median (ms)", "handOffMedian");
    row("hand-off → swap p95 (ms)", "handOffP95");
    row("window frame: sync median (ms)", "syncMedian");
    row("window frame: render+swap median (ms)", "renderSwapMedian");
    row("CPU (% of one core)", "cpu");
    std::printf("\nI420 to RGB: %s\n",
                cpuConvert ? "videoconvert to RGBA before either sink"
                           : "in GL (the VideoOutput's shader, as the application does; "
                             "glcolorconvert)");
    table.print();
    std::fflush(stdout);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    bench::CommandLine parser;
    const auto pathOption =
        parser.option("path", "qvideosink, glsink or both (one after the other).", "both");
    const auto widthOption = parser.option("width", "Picture and window width.", "1920");
    const auto heightOption = parser.option("height", "Picture and window height.", "1080");
    const auto fpsOption = parser.option("fps", "Frames per second of the source.", "30");
    const auto secondsOption = parser.option("seconds", "Measured seconds per path.", "8");
    const auto warmupOption = parser.option("warmup", "Seconds shown before measuring.", "2");
    const auto loopOption =
        parser.option("render-loop", "app (the application's choice), basic or threaded.",
                      "app");
    const auto convertOption = parser.option(
        "convert",
        "I420 to RGB by shader (VideoOutput's shader, glcolorconvert) or cpu (videoconvert to "
        "RGBA before the sink, both paths).",
        "shader");
    const QCommandLineOption smokeOption(
        u"smoke"_qs, u"Both paths at 640x360 for 2 s, for CI (exit code only)."_qs);
    parser.addOption(smokeOption);
    QCommandLineOption figuresOption(u"figures"_qs, u"Machine-readable figures (internal)."_qs);
    figuresOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(figuresOption);
    parser.process(app);
    printFigures = parser.isSet(figuresOption);

    Options o;
    o.smoke = parser.isSet(smokeOption);
    o.path = parser.value(pathOption);
    o.cpuConvert = parser.value(convertOption) == QLatin1String("cpu");
    o.width = o.smoke ? 640 : parser.value(widthOption).toInt();
    o.height = o.smoke ? 360 : parser.value(heightOption).toInt();
    o.fps = std::max(1, parser.value(fpsOption).toInt());
    o.seconds = o.smoke ? 2 : std::max(1, parser.value(secondsOption).toInt());
    o.warmup = o.smoke ? 1 : std::max(0, parser.value(warmupOption).toInt());
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        // 77: CTest's skip code for the smoke test.
        std::fprintf(stderr, "gl-sink: SKIP: needs an X display (scripts/with-test-env.sh)\n");
        return 77;
    }
    if (o.path == QLatin1String("both")) {
        QStringList forwarded = app.arguments().mid(1);
        for (qsizetype i = 0; i < forwarded.size(); ++i) {
            if (forwarded[i] == QLatin1String("--path")) {
                forwarded.remove(i, std::min<qsizetype>(2, forwarded.size() - i));
                break;
            }
            if (forwarded[i].startsWith(QLatin1String("--path="))) {
                forwarded.remove(i);
                break;
            }
        }
        return runBoth(forwarded, o.cpuConvert);
    }
    if (o.path != QLatin1String("qvideosink") && o.path != QLatin1String("glsink")) {
        std::fprintf(stderr, "gl-sink: --path is qvideosink, glsink or both\n");
        return 2;
    }

    const QString loop = parser.value(loopOption);
    if (loop == QLatin1String("basic") || loop == QLatin1String("threaded"))
        qputenv("QSG_RENDER_LOOP", loop.toLatin1());
    else
        HostWindow::chooseRenderLoop();
    // qml6glsink draws with OpenGL only; the application's path gets the same graphics API, so
    // that only the sink differs.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    return runPath(o);
}
