#include "ui/video_sink_binding.h"

#include <cmath>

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

void VideoSinkBinding::setViewSize(QSizeF size)
{
    if (_viewSize == size)
        return;
    _viewSize = size;
    if (_renderer && _sink)
        _renderer->setViewSize(_sink, _quantized());
    Q_EMIT viewSizeChanged();
}

QSize VideoSinkBinding::_quantized() const
{
    // Up to a multiple of 16: a view whose size wobbles by a pixel (the picture's aspect after
    // scaling is not exactly the source's) must not make the stream scale again and again.
    if (_viewSize.width() < 1 || _viewSize.height() < 1)
        return {};
    auto up = [](qreal v) { return (int(std::ceil(v)) + 15) / 16 * 16; };
    return QSize(up(_viewSize.width()), up(_viewSize.height()));
}

void VideoSinkBinding::_bind()
{
    if (_renderer && _sink) {
        _renderer->addVideoSink(_sink);
        _renderer->setViewSize(_sink, _quantized());
    }
}

void VideoSinkBinding::_unbind()
{
    if (_renderer && _sink)
        _renderer->removeVideoSink(_sink);
}
