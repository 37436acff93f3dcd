// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "core/webrtc/engine/video_renderer.h"
#include "core/webrtc/gst/render/video_frame_relay.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QVideoSink>
#include <memory>

namespace gstx {

class GlVideoView;

// Hands the frames of its stream's first video track to every registered QVideoSink and GL video
// item.
class GstVideoRenderer : public rtc::VideoRenderer
{
    Q_OBJECT

public:
    explicit GstVideoRenderer(QObject *parent = nullptr);
    ~GstVideoRenderer() override;

    QCoro::Task<> initialize() override;
    rtc::MediaStreamPtr srcObject() const override { return _stream; }
    void setSrcObject(rtc::MediaStreamPtr stream) override;
    void addVideoSink(QVideoSink *sink) override;
    void removeVideoSink(QVideoSink *sink) override;
    bool addVideoItem(QObject *item) override;
    void removeVideoItem(QObject *item) override;
    void setViewSize(QObject *view, QSize size) override;
    QSize videoSize() const override { return _size; }
    int rotation() const override { return _rotation; }
    QCoro::Task<> dispose() override;

private:
    void bindTrack();
    void showFrame(const QVideoFrame &frame, qint64 decodedAtNs);
    void applyViews(); // which views the relay serves, and at what size

    rtc::MediaStreamPtr _stream;
    rtc::MediaStreamTrackPtr _track; // the first video track that comes through a relay
    std::shared_ptr<VideoFrameRelay> _relay;
    QMetaObject::Connection _streamConnection;
    QMetaObject::Connection _relayConnection;
    QList<QPointer<QVideoSink>> _sinks;
    QHash<QObject *, std::shared_ptr<GlVideoView>> _items;
    QHash<QObject *, QSize> _viewSizes;
    QVideoFrame _lastFrame;
    QSize _size;
    int _rotation = 0;
};

} // namespace gstx
