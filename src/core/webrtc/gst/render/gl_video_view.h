// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <deque>
#include <memory>

class QQuickItem;
struct _GstElement;
struct _GstSample;

namespace gstx {

// One view of a stream drawn by GStreamer's GL video item (GstGLQt6VideoItem): a small pipeline
// of its own, appsrc ! glupload ! qml6glsink, fed with the receiving chain's RGBA frames. glupload
// puts each frame into a texture on GStreamer's GL thread and the item draws that texture in the
// scene graph, so the window's frame neither copies nor converts the picture. The pipeline is
// apart from the connection's, so that a view coming, going or failing never touches the stream.
class GlVideoView : public QObject
{
    Q_OBJECT

public:
    // Whether this GStreamer has the elements. Loading the sink's plug-in also registers the
    // item's QML type; on the main thread, before QML that names it is loaded.
    static bool available();
    // Null when an element is missing. The view starts by itself once the item is in a window
    // whose scene graph has given the item its GL context. Deleted on its own (the main) thread,
    // whichever thread drops the last reference.
    static std::shared_ptr<GlVideoView> create(QQuickItem *item);
    ~GlVideoView() override;

    // Any thread: shows the sample (RGBA) while the view runs and its item is visible; until
    // then the newest is kept (a hidden tile under the fullscreen view uploads nothing).
    // `decodedAtNs` comes back with shown() (see VideoFrameRelay::frameReady).
    void push(_GstSample *sample, qint64 decodedAtNs);
    // Stops the pipeline now (main thread), not when the view is deleted later: a view whose item
    // or renderer went away must not keep a GL thread running into the program's exit.
    void stop();

Q_SIGNALS:
    // An uploaded frame reached the sink, which hands it to the item at once (heard on the main
    // thread, just before the item's own request to redraw).
    void shown(qint64 decodedAtNs);
    // The pipeline stopped with an error, or could not start (logged with GStreamer's reason).
    void failed();

private Q_SLOTS:
    void startWhenReady();

private:
    explicit GlVideoView(QQuickItem *item);
    void startOnRenderThread();
    void visibilityChanged();
    void pushPending(); // with _mutex held
    void pushNow(_GstSample *sample, qint64 decodedAtNs); // with _mutex held
    void fail(const QString &reason);

    std::weak_ptr<GlVideoView> _self;
    QPointer<QQuickItem> _item;
    _GstElement *_pipeline = nullptr;
    _GstElement *_source = nullptr;
    QMutex _mutex;
    _GstSample *_pending = nullptr; // with _mutex
    qint64 _pendingDecodedAt = 0;   // with _mutex
    // The decode times of the last frames pushed, by timestamp, for shown(); with _mutex.
    std::deque<std::pair<quint64, qint64>> _decodedAt;
    qint64 decodedAt(quint64 pts);
    bool _running = false;          // with _mutex
    bool _visible = false;          // with _mutex
    bool _stopped = false;          // with _mutex
    bool _scheduled = false;        // main thread
    bool _failed = false;           // main thread
};

} // namespace gstx
