// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/render/gst_video_renderer.h"

#include "core/webrtc/gst/render/gl_video_view.h"
#include "core/webrtc/gst/render/relayed_video_track.h"

#include <QQuickItem>

namespace gstx {

GstVideoRenderer::GstVideoRenderer(QObject *parent) : rtc::VideoRenderer(parent) {}

// Views are stopped here and taken off the relay, because each is deleted later on its own thread
// and its pipeline would otherwise run until then.
GstVideoRenderer::~GstVideoRenderer()
{
    disconnect(_streamConnection);
    disconnect(_relayConnection);
    for (const auto &view : std::as_const(_items)) {
        if (_relay)
            _relay->removeGlView(view);
        view->stop();
    }
}

QCoro::Task<> GstVideoRenderer::initialize()
{
    co_return;
}

void GstVideoRenderer::setSrcObject(rtc::MediaStreamPtr stream)
{
    // Setting the same stream again does nothing. Clearing it blanks every sink and forgets the
    // last frame, so a sink added later shows no stale picture.
    if (stream == _stream)
        return;
    disconnect(_streamConnection);
    _stream = std::move(stream);
    if (_stream) {
        _streamConnection = connect(_stream.get(), &rtc::MediaStream::tracksChanged, this,
                                    &GstVideoRenderer::bindTrack);
    }
    bindTrack();
    if (!_stream) {
        _lastFrame = QVideoFrame();
        for (const auto &sink : std::as_const(_sinks)) {
            if (sink)
                sink->setVideoFrame(QVideoFrame());
        }
    }
    Q_EMIT srcObjectChanged();
}

void GstVideoRenderer::bindTrack()
{
    rtc::MediaStreamTrackPtr track;
    std::shared_ptr<VideoFrameRelay> relay;
    if (_stream) {
        for (const auto &candidate : _stream->getVideoTracks()) {
            // The first video track that is a RelayedVideoTrack is bound; any other kind of track
            // is skipped.
            if (auto relayed = std::dynamic_pointer_cast<RelayedVideoTrack>(candidate)) {
                track = candidate;
                relay = relayed->relay();
                break;
            }
        }
    }
    // Rebinding happens only when the track or its relay changed.
    if (track == _track && (!track || relay == _relay))
        return;
    disconnect(_relayConnection);
    // Views leave the old relay here; applyViews adds them to the new one.
    if (_relay) {
        for (const auto &view : std::as_const(_items))
            _relay->removeGlView(view);
    }
    _track = track;
    _relay = relay;
    if (_relay) {
        _relayConnection =
            connect(_relay.get(), &VideoFrameRelay::frameReady, this, &GstVideoRenderer::showFrame);
        applyViews();
    }
}

void GstVideoRenderer::showFrame(const QVideoFrame &frame, qint64 decodedAtNs)
{
    // A disabled track drops its frames completely: no sink is updated and frameRendered is not
    // emitted.
    if (!_track || !_track->enabled())
        return;
    if (frame.isValid())
        _lastFrame = frame;
    // The size as decoded, whatever the views were given.
    QSize size = _relay ? _relay->decodedSize() : QSize();
    if (size.isEmpty())
        size = frame.size();
    if (size != _size) {
        _size = size;
        Q_EMIT videoSizeChanged();
    }
    // An invalid frame keeps the previous rotation and the last valid frame.
    const int rotation = frame.isValid() ? int(frame.rotationAngle()) : _rotation;
    if (rotation != _rotation) {
        _rotation = rotation;
        Q_EMIT rotationChanged();
    }
    if (frame.isValid()) {
        for (const auto &sink : std::as_const(_sinks)) {
            if (sink)
                sink->setVideoFrame(frame);
        }
    }
    // With GL views a frame is handed over when it has been uploaded (see addVideoItem).
    if (_items.isEmpty())
        Q_EMIT frameRendered(decodedAtNs);
}

void GstVideoRenderer::addVideoSink(QVideoSink *sink)
{
    if (!sink || _sinks.contains(sink))
        return;
    // Entries that have become null are pruned before the new sink is added.
    _sinks.removeAll(nullptr);
    _sinks.append(sink);
    applyViews();
    // A view that joins late shows the current picture at once rather than waiting for the next.
    if (_lastFrame.isValid())
        sink->setVideoFrame(_lastFrame);
}

void GstVideoRenderer::removeVideoSink(QVideoSink *sink)
{
    _sinks.removeAll(sink);
    _viewSizes.remove(sink);
    applyViews();
}

bool GstVideoRenderer::addVideoItem(QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    // The sink takes the item for its own type: nothing else may be handed to it.
    if (!item || !item->inherits("Qt6GLVideoItem"))
        return false;
    if (_items.contains(item))
        return true;
    auto view = GlVideoView::create(item);
    if (!view)
        return false;
    // _items is keyed by item pointer, and only the view whose item comes first in it reports, so
    // one frame yields a single frameRendered however many views show it.
    connect(view.get(), &GlVideoView::shown, this, [this, item](qint64 decodedAtNs) {
        // Once a frame, however many views show it: the first one's word.
        if (_items.constBegin().key() == item)
            Q_EMIT frameRendered(decodedAtNs);
    });
    // A failed view is removed and stopped before listeners hear of it.
    connect(view.get(), &GlVideoView::failed, this, [this, item] {
        removeVideoItem(item);
        Q_EMIT videoItemFailed(item);
    });
    // A view that goes away unannounced takes its pipeline with it.
    connect(item, &QObject::destroyed, this, [this, item] { removeVideoItem(item); });
    _items.insert(item, view);
    if (_relay)
        _relay->addGlView(view);
    applyViews();
    return true;
}

void GstVideoRenderer::removeVideoItem(QObject *item)
{
    const auto view = _items.take(item);
    // take gives null for an item that is not there, so a second removal is harmless.
    if (!view)
        return;
    // Disconnecting first means a stopped view can no longer send shown or failed to this
    // renderer.
    disconnect(view.get(), nullptr, this, nullptr);
    disconnect(item, &QObject::destroyed, this, nullptr);
    if (_relay)
        _relay->removeGlView(view);
    view->stop();
    _viewSizes.remove(item);
    applyViews();
}

void GstVideoRenderer::setViewSize(QObject *view, QSize size)
{
    if (!view)
        return;
    // An empty size means the size is unknown: the entry is dropped, and if there was none,
    // nothing changes.
    if (size.isEmpty()) {
        if (!_viewSizes.remove(view))
            return;
    } else {
        if (_viewSizes.value(view) == size)
            return;
        _viewSizes.insert(view, size);
    }
    applyViews();
}

void GstVideoRenderer::applyViews()
{
    if (!_relay)
        return;
    _sinks.removeAll(nullptr);
    // Only QVideoSinks need the copy into a QVideoFrame.
    _relay->setCopiesFrames(!_sinks.isEmpty() || _items.isEmpty());
    // Every GL view is added to the relay again on each call, which also covers a relay that
    // bindTrack has just replaced.
    for (const auto &view : std::as_const(_items))
        _relay->addGlView(view);
    // The largest view decides; a view whose size is not known gets the picture as decoded.
    QSize target;
    bool unknown = false;
    // Width and height grow separately: views of 1280x360 and 640x720 give 1280x720. If any view's
    // size is unknown, the target is cleared and the relay delivers the picture as decoded.
    auto consider = [&](QObject *view) {
        const QSize size = _viewSizes.value(view);
        unknown = unknown || size.isEmpty();
        target = target.expandedTo(size);
    };
    for (const auto &sink : std::as_const(_sinks))
        consider(sink.data());
    for (auto it = _items.cbegin(); it != _items.cend(); ++it)
        consider(it.key());
    _relay->setTargetSize(unknown ? QSize() : target);
}

QCoro::Task<> GstVideoRenderer::dispose()
{
    // Dropping the stream first detaches the relay, so the views below are no longer added to it.
    setSrcObject(nullptr);
    _sinks.clear();
    const auto items = _items.keys();
    for (QObject *item : items)
        removeVideoItem(item);
    _viewSizes.clear();
    co_return;
}

} // namespace gstx
