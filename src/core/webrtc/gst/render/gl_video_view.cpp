// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/render/gl_video_view.h"

#include "core/webrtc/gst/base/gst_ptr.h"
#include "core/webrtc/webrtc_log.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRunnable>
#include <QSGRendererInterface>
#include <gst/app/gstappsrc.h>

namespace gstx {

namespace {

// The sink takes the scene graph's GL context from its item, which has it only once the window
// has rendered with the item in it; the pipeline starts from the render thread, before a
// synchronisation, where that context is current.
class StartJob : public QRunnable
{
public:
    explicit StartJob(std::weak_ptr<GlVideoView> view, void (GlVideoView::*start)())
        : _view(std::move(view)), _start(start)
    {}
    void run() override
    {
        if (auto view = _view.lock())
            (view.get()->*_start)();
    }

private:
    std::weak_ptr<GlVideoView> _view;
    void (GlVideoView::*_start)();
};

bool hasFactory(const char *name)
{
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

} // namespace

bool GlVideoView::available()
{
    static const bool found = [] {
        if (!hasFactory("appsrc") || !hasFactory("glupload"))
            return false;
        // Making the element loads its plug-in, which registers the item's QML type.
        return makeElement("qml6glsink") != nullptr;
    }();
    return found;
}

std::shared_ptr<GlVideoView> GlVideoView::create(QQuickItem *item)
{
    if (!item || !available())
        return nullptr;
    std::shared_ptr<GlVideoView> view(new GlVideoView(item),
                                      [](GlVideoView *v) { v->deleteLater(); });
    if (!view->_pipeline)
        return nullptr;
    view->_self = view;
    // The item takes the pointer for GStreamer's navigation events, which nothing here listens
    // to. Disabled, it still takes hover events, and one that takes them ends their delivery: the
    // handlers behind the picture (the fullscreen view's controls that follow the pointer) would
    // never hear of it.
    item->setAcceptHoverEvents(false);
    item->setAcceptedMouseButtons(Qt::NoButton);
    item->setAcceptTouchEvents(false);
    connect(item, &QQuickItem::windowChanged, view.get(), &GlVideoView::startWhenReady);
    connect(item, &QQuickItem::visibleChanged, view.get(), &GlVideoView::visibilityChanged);
    view->visibilityChanged();
    view->startWhenReady();
    return view;
}

GlVideoView::GlVideoView(QQuickItem *item) : _item(item)
{
    ElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("glimmora-view"))));
    GstElement *source = gst_element_factory_make("appsrc", nullptr);
    GstElement *upload = gst_element_factory_make("glupload", nullptr);
    GstElement *sink = gst_element_factory_make("qml6glsink", nullptr);
    if (!pipeline || !source || !upload || !sink) {
        for (GstElement *e : {source, upload, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return;
    }
    gst_bin_add_many(GST_BIN(pipeline.get()), source, upload, sink, nullptr);
    if (!gst_element_link_many(source, upload, sink, nullptr))
        return;
    // A live source of the newest frames: when the GL thread falls behind, the older frame goes.
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "max-buffers", guint64(1),
                 "block", FALSE, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "leaky-type"))
        gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
    // Shown as soon as it is uploaded: the timestamps are the connection's, not this pipeline's.
    g_object_set(sink, "widget", static_cast<gpointer>(item), "sync", FALSE, "async", FALSE,
                 "qos", FALSE, nullptr);

    PadPtr sinkPad(gst_element_get_static_pad(sink, "sink"));
    gst_pad_add_probe(
        sinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            auto *view = static_cast<GlVideoView *>(data);
            GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            const qint64 decoded = buffer ? view->decodedAt(GST_BUFFER_PTS(buffer)) : 0;
            QMetaObject::invokeMethod(
                view, [view, decoded] { Q_EMIT view->shown(decoded); }, Qt::QueuedConnection);
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);

    ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus *, GstMessage *message, gpointer data) {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                auto *view = static_cast<GlVideoView *>(data);
                GError *error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                const QString reason = QString::fromUtf8(error ? error->message : "");
                g_clear_error(&error);
                // Delivered only while the view exists: its destructor stops the pipeline first.
                QMetaObject::invokeMethod(
                    view, [view, reason] { view->fail(reason); }, Qt::QueuedConnection);
            }
            return GST_BUS_DROP;
        },
        this, nullptr);
    _source = source;
    _pipeline = pipeline.release();
}

void GlVideoView::stop()
{
    {
        QMutexLocker lock(&_mutex);
        _running = false;
        _stopped = true;
    }
    _failed = true; // nor started again
    if (_pipeline)
        gst_element_set_state(_pipeline, GST_STATE_NULL);
}

GlVideoView::~GlVideoView()
{
    if (_pipeline) {
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        ObjectPtr<GstBus> bus(gst_element_get_bus(_pipeline));
        gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
        gst_object_unref(_pipeline);
    }
    if (_pending)
        gst_sample_unref(_pending);
}

void GlVideoView::startWhenReady()
{
    if (_scheduled || _failed || !_item)
        return;
    QQuickWindow *window = _item->window();
    if (!window)
        return;
    if (window->isSceneGraphInitialized() && window->rendererInterface() &&
        window->rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL) {
        fail(QStringLiteral("the window does not draw with OpenGL"));
        return;
    }
    if (!_item->property("itemInitialized").toBool()) {
        // The item takes the context on the render thread and says so; start from there.
        connect(_item, SIGNAL(itemInitializedChanged()), this, SLOT(startWhenReady()),
                Qt::UniqueConnection);
        window->update();
        return;
    }
    _scheduled = true;
    window->scheduleRenderJob(new StartJob(_self, &GlVideoView::startOnRenderThread),
                              QQuickWindow::BeforeSynchronizingStage);
    window->update();
}

void GlVideoView::startOnRenderThread()
{
    {
        QMutexLocker lock(&_mutex);
        if (_stopped)
            return;
    }
    // Not under the lock: the receiving chain's thread pushes meanwhile, and must not wait.
    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        QMetaObject::invokeMethod(
            this, [this] { fail(QStringLiteral("the GL video sink did not start")); },
            Qt::QueuedConnection);
        return;
    }
    QMutexLocker lock(&_mutex);
    if (_stopped) {
        // Stopped while it started.
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        return;
    }
    _running = true;
    pushPending();
}

void GlVideoView::visibilityChanged()
{
    // The item's own flag with its parents': a tile under the fullscreen view is not visible.
    const bool visible = _item && _item->isVisible();
    QMutexLocker lock(&_mutex);
    _visible = visible;
    pushPending();
}

void GlVideoView::pushPending()
{
    if (_running && _visible && _pending) {
        pushNow(_pending, _pendingDecodedAt);
        gst_sample_unref(std::exchange(_pending, nullptr));
    }
}

void GlVideoView::pushNow(GstSample *sample, qint64 decodedAtNs)
{
    if (GstBuffer *buffer = gst_sample_get_buffer(sample)) {
        _decodedAt.emplace_back(GST_BUFFER_PTS(buffer), decodedAtNs);
        while (_decodedAt.size() > 8)
            _decodedAt.pop_front();
    }
    gst_app_src_push_sample(GST_APP_SRC(_source), sample);
}

qint64 GlVideoView::decodedAt(quint64 pts)
{
    QMutexLocker lock(&_mutex);
    for (const auto &[stamp, decoded] : _decodedAt) {
        if (stamp == pts)
            return decoded;
    }
    return 0;
}

void GlVideoView::push(GstSample *sample, qint64 decodedAtNs)
{
    QMutexLocker lock(&_mutex);
    if (_running && _visible) {
        pushNow(sample, decodedAtNs);
        return;
    }
    if (_pending)
        gst_sample_unref(_pending);
    _pending = gst_sample_ref(sample);
    _pendingDecodedAt = decodedAtNs;
}

void GlVideoView::fail(const QString &reason)
{
    if (_failed)
        return;
    _failed = true;
    qCWarning(lcWebRtc).noquote() << "A GL video view cannot show the picture:" << reason;
    Q_EMIT failed();
}

} // namespace gstx
