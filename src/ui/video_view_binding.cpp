// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/video_view_binding.h"

#include "core/webrtc/engine/engine.h"
#include "ui/ui_log.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cmath>
#include <optional>

template <typename T> void VideoViewBinding::_replace(QPointer<T> &current, T *value)
{
    if (current == value)
        return;
    _unbind();
    current = value;
    _bind();
    Q_EMIT renderersChanged();
}

void VideoViewBinding::setRenderer(rtc::VideoRenderer *renderer)
{
    _replace(_renderer, renderer);
}

void VideoViewBinding::setVideoSink(QVideoSink *sink)
{
    _replace(_sink, sink);
}

void VideoViewBinding::setVideoItem(QQuickItem *item)
{
    _replace(_item, item);
}

void VideoViewBinding::setViewSize(QSizeF size)
{
    if (_viewSize == size)
        return;
    _viewSize = size;
    if (_renderer && _view())
        _renderer->setViewSize(_view(), _quantized());
    Q_EMIT viewSizeChanged();
}

QObject *VideoViewBinding::_view() const
{
    if (_item)
        return _item;
    return _sink;
}

QSize VideoViewBinding::_quantized() const
{
    // Up to a multiple of 16: a view whose size wobbles by a pixel (the picture's aspect after
    // scaling is not exactly the source's) must not make the stream scale again and again.
    if (_viewSize.width() < 1 || _viewSize.height() < 1)
        return {};
    auto up = [](qreal v) { return (int(std::ceil(v)) + 15) / 16 * 16; };
    return QSize(up(_viewSize.width()), up(_viewSize.height()));
}

void VideoViewBinding::_bind()
{
    if (!_renderer)
        return;
    if (_item) {
        if (!_renderer->addVideoItem(_item)) {
            _setItemFailed(true);
            return;
        }
        _failure = connect(_renderer, &rtc::VideoRenderer::videoItemFailed, this,
                           [this](QObject *item) {
                               if (item == _item)
                                   _setItemFailed(true);
                           });
    } else if (_sink) {
        _renderer->addVideoSink(_sink);
    } else {
        return;
    }
    _renderer->setViewSize(_view(), _quantized());
}

void VideoViewBinding::_unbind()
{
    disconnect(_failure);
    if (!_renderer)
        return;
    if (_item)
        _renderer->removeVideoItem(_item);
    else if (_sink)
        _renderer->removeVideoSink(_sink);
}

void VideoViewBinding::_setItemFailed(bool failed)
{
    if (_itemFailed == failed)
        return;
    _itemFailed = failed;
    Q_EMIT itemFailedChanged();
}

void VideoViews::choose()
{
    static std::optional<bool> said;
    auto *engine = rtc::Engine::instance();
    // GStreamer's item draws GL textures only; other scene graph back ends use VideoOutput.
    // Nor does it draw on platforms without a window system of its own (offscreen, minimal).
    static const QStringList windowSystems{
        QStringLiteral("xcb"),     QStringLiteral("wayland"), QStringLiteral("wayland-egl"),
        QStringLiteral("windows"), QStringLiteral("cocoa"),   QStringLiteral("eglfs")};
    _glItems = engine && qgetenv("GLIMMORA_VIDEO_VIEW") != "sink" &&
               windowSystems.contains(QGuiApplication::platformName()) &&
               QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL &&
               engine->prepareVideoItems();
    if (said != _glItems) {
        said = _glItems;
        qCInfo(lcUi).noquote() << "Video is drawn by"
                               << (_glItems ? "GStreamer's GL item" : "Qt's VideoOutput");
    }
}
