// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/video_renderer.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QSizeF>
#include <QVideoSink>
#include <QtQml/qqmlregistration.h>

// Registers a view with a renderer for as long as both exist, so that a view that goes away (or
// a renderer that does) never leaves a dangling registration behind. The view is a VideoOutput's
// sink, or the engine's GL video item (VideoViews.glItems).
class VideoViewBinding : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(rtc::VideoRenderer *renderer READ renderer WRITE setRenderer NOTIFY renderersChanged)
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY renderersChanged)
    Q_PROPERTY(QQuickItem *videoItem READ videoItem WRITE setVideoItem NOTIFY renderersChanged)
    // The size, in device pixels, at which the view draws the picture: the renderer hands out no
    // more pixels than the largest of its views shows. Empty: not known (the picture as decoded).
    Q_PROPERTY(QSizeF viewSize READ viewSize WRITE setViewSize NOTIFY viewSizeChanged)
    // The renderer could not draw into the video item, or stopped: show it another way.
    Q_PROPERTY(bool itemFailed READ itemFailed NOTIFY itemFailedChanged)

public:
    using QObject::QObject;
    ~VideoViewBinding() override { _unbind(); }

    rtc::VideoRenderer *renderer() const { return _renderer; }
    void setRenderer(rtc::VideoRenderer *renderer);
    QVideoSink *videoSink() const { return _sink; }
    void setVideoSink(QVideoSink *sink);
    QQuickItem *videoItem() const { return _item; }
    void setVideoItem(QQuickItem *item);
    QSizeF viewSize() const { return _viewSize; }
    void setViewSize(QSizeF size);
    bool itemFailed() const { return _itemFailed; }

Q_SIGNALS:
    void renderersChanged();
    void viewSizeChanged();
    void itemFailedChanged();

private:
    // Re-registers with `value` in place of `current` (the renderer, the sink or the item).
    template <typename T> void _replace(QPointer<T> &current, T *value);
    QObject *_view() const;
    QSize _quantized() const;
    void _bind();
    void _unbind();
    void _setItemFailed(bool failed);

    QPointer<rtc::VideoRenderer> _renderer;
    QPointer<QVideoSink> _sink;
    QPointer<QQuickItem> _item;
    QSizeF _viewSize;
    bool _itemFailed = false;
    QMetaObject::Connection _failure;
};

// How this process draws video: with the engine's GL item where it has one, the window draws with
// OpenGL, and GLIMMORA_VIDEO_VIEW is not "sink"; else with VideoOutput.
class VideoViews : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool glItems READ glItems CONSTANT)

public:
    using QObject::QObject;

    static bool glItems() { return _glItems; }
    // Once, before the QML that draws video is loaded (GlimmoraApp::prepareEngine).
    static void choose();

private:
    static inline bool _glItems = false;
};
