#include "core/webrtc/gst/render/gst_video_renderer.h"

#include "core/webrtc/gst/connection/gst_remote_track.h"

namespace gstx {

GstVideoRenderer::GstVideoRenderer(QObject *parent) : rtc::VideoRenderer(parent) {}

GstVideoRenderer::~GstVideoRenderer()
{
    disconnect(_streamConnection);
    disconnect(_relayConnection);
}

QCoro::Task<> GstVideoRenderer::initialize()
{
    co_return;
}

void GstVideoRenderer::setSrcObject(rtc::MediaStreamPtr stream)
{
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
    std::shared_ptr<GstRemoteTrack> track;
    if (_stream) {
        for (const auto &candidate : _stream->getVideoTracks()) {
            if (auto gstTrack = std::dynamic_pointer_cast<GstRemoteTrack>(candidate)) {
                track = gstTrack;
                break;
            }
        }
    }
    if (track == _track && (!track || track->relay() == _relay))
        return;
    disconnect(_relayConnection);
    _track = track;
    _relay = track ? track->relay() : nullptr;
    if (_relay) {
        _relayConnection =
            connect(_relay.get(), &VideoFrameRelay::frameReady, this, &GstVideoRenderer::showFrame);
        applyViewSizes();
    }
}

void GstVideoRenderer::showFrame(const QVideoFrame &frame)
{
    if (!_track || !_track->enabled())
        return;
    _lastFrame = frame;
    // The size as decoded, whatever the views were given.
    QSize size = _relay ? _relay->decodedSize() : QSize();
    if (size.isEmpty())
        size = frame.size();
    if (size != _size) {
        _size = size;
        Q_EMIT videoSizeChanged();
    }
    const int rotation = int(frame.rotationAngle());
    if (rotation != _rotation) {
        _rotation = rotation;
        Q_EMIT rotationChanged();
    }
    for (const auto &sink : std::as_const(_sinks)) {
        if (sink)
            sink->setVideoFrame(frame);
    }
    Q_EMIT frameRendered();
}

void GstVideoRenderer::addVideoSink(QVideoSink *sink)
{
    if (!sink || _sinks.contains(sink))
        return;
    _sinks.removeAll(nullptr);
    _sinks.append(sink);
    applyViewSizes();
    // A view that joins late shows the current picture at once rather than waiting for the next.
    if (_lastFrame.isValid())
        sink->setVideoFrame(_lastFrame);
}

void GstVideoRenderer::removeVideoSink(QVideoSink *sink)
{
    _sinks.removeAll(sink);
    if (_viewSizes.remove(sink))
        applyViewSizes();
}

void GstVideoRenderer::setViewSize(QVideoSink *sink, QSize size)
{
    if (!sink)
        return;
    if (size.isEmpty()) {
        if (!_viewSizes.remove(sink))
            return;
    } else {
        if (_viewSizes.value(sink) == size)
            return;
        _viewSizes.insert(sink, size);
    }
    applyViewSizes();
}

void GstVideoRenderer::applyViewSizes()
{
    if (!_relay)
        return;
    // The largest view decides; a view whose size is not known gets the picture as decoded.
    QSize target;
    for (const auto &sink : std::as_const(_sinks)) {
        if (!sink)
            continue;
        const QSize size = _viewSizes.value(sink.data());
        if (size.isEmpty()) {
            target = QSize();
            break;
        }
        target = target.expandedTo(size);
    }
    _relay->setTargetSize(target);
}

QCoro::Task<> GstVideoRenderer::dispose()
{
    setSrcObject(nullptr);
    _sinks.clear();
    _viewSizes.clear();
    co_return;
}

} // namespace gstx
