#pragma once

#include "core/webrtc/engine/video_renderer.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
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
    // The size, in device pixels, at which the view draws the picture: the renderer hands out no
    // more pixels than the largest of its views shows. Empty: not known (the picture as decoded).
    Q_PROPERTY(QSizeF viewSize READ viewSize WRITE setViewSize NOTIFY viewSizeChanged)

public:
    using QObject::QObject;
    ~VideoSinkBinding() override { _unbind(); }

    rtc::VideoRenderer *renderer() const { return _renderer; }
    void setRenderer(rtc::VideoRenderer *renderer);
    QVideoSink *videoSink() const { return _sink; }
    void setVideoSink(QVideoSink *sink);
    QSizeF viewSize() const { return _viewSize; }
    void setViewSize(QSizeF size);

Q_SIGNALS:
    void renderersChanged();
    void viewSizeChanged();

private:
    QSize _quantized() const;
    void _bind();
    void _unbind();

    QPointer<rtc::VideoRenderer> _renderer;
    QPointer<QVideoSink> _sink;
    QSizeF _viewSize;
};
