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
    }
}

void GstVideoRenderer::showFrame(const QVideoFrame &frame)
{
    if (!_track || !_track->enabled())
        return;
    _lastFrame = frame;
    if (frame.size() != _size) {
        _size = frame.size();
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
    // A view that joins late shows the current picture at once rather than waiting for the next.
    if (_lastFrame.isValid())
        sink->setVideoFrame(_lastFrame);
}

void GstVideoRenderer::removeVideoSink(QVideoSink *sink)
{
    _sinks.removeAll(sink);
}

QCoro::Task<> GstVideoRenderer::dispose()
{
    setSrcObject(nullptr);
    _sinks.clear();
    co_return;
}

} // namespace gstx
