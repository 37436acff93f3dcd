#pragma once

#include "core/webrtc/engine/video_renderer.h"

#include <QObject>
#include <QPointer>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

// Registers a VideoOutput's sink with a renderer for as long as both exist, so that a view that
// goes away (or a renderer that does) never leaves a dangling registration behind.
class VideoSinkBinding : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(rtc::VideoRenderer *renderer READ renderer WRITE setRenderer NOTIFY renderersChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY renderersChanged)

public:
    using QObject::QObject;
    ~VideoSinkBinding() override { _unbind(); }

    rtc::VideoRenderer *renderer() const { return _renderer; }
    void setRenderer(rtc::VideoRenderer *renderer);
    QVideoSink *videoSink() const { return _sink; }
    void setVideoSink(QVideoSink *sink);

Q_SIGNALS:
    void renderersChanged();

private:
    void _bind();
    void _unbind();

    QPointer<rtc::VideoRenderer> _renderer;
    QPointer<QVideoSink> _sink;
};
