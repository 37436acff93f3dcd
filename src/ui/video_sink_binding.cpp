#include "ui/video_sink_binding.h"

void VideoSinkBinding::setRenderer(rtc::VideoRenderer *renderer)
{
    if (_renderer == renderer)
        return;
    _unbind();
    _renderer = renderer;
    _bind();
    Q_EMIT renderersChanged();
}

void VideoSinkBinding::setVideoSink(QVideoSink *sink)
{
    if (_sink == sink)
        return;
    _unbind();
    _sink = sink;
    _bind();
    Q_EMIT renderersChanged();
}

void VideoSinkBinding::_bind()
{
    if (_renderer && _sink)
        _renderer->addVideoSink(_sink);
}

void VideoSinkBinding::_unbind()
{
    if (_renderer && _sink)
        _renderer->removeVideoSink(_sink);
}
