// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// A media engine for the screens' tests: FakeEngine's recording, plus renderers that record what
// is done to them and offers whose answer can be held back until the test lets it go.

#include "core/webrtc/engine/video_renderer.h"
#include "core/webrtc/fake_engine.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QQuickView>
#include <QSize>
#include <QString>
#include <memory>

class FakeRenderer : public rtc::VideoRenderer
{
    Q_OBJECT

public:
    explicit FakeRenderer(FakeEngine *engine) : _engine(engine) {}

    QCoro::Task<> initialize() override
    {
        _engine->call(QStringLiteral("renderer.initialize"));
        co_return;
    }
    rtc::MediaStreamPtr srcObject() const override { return _stream; }
    void setSrcObject(rtc::MediaStreamPtr stream) override
    {
        _engine->record(QStringLiteral("renderer.setSrcObject ") +
                        (stream ? stream->id() : QStringLiteral("none")));
        _stream = std::move(stream);
        Q_EMIT srcObjectChanged();
    }
    void addVideoSink(QVideoSink *) override {}
    void removeVideoSink(QVideoSink *) override {}
    QSize videoSize() const override { return {}; }
    int rotation() const override { return 0; }
    QCoro::Task<> dispose() override
    {
        _engine->call(QStringLiteral("renderer.dispose"));
        co_return;
    }

private:
    FakeEngine *_engine;
    rtc::MediaStreamPtr _stream;
};

// Opens when the test says so; every coroutine waiting on it goes on.
class Gate : public QObject
{
    Q_OBJECT

public:
    void open() { Q_EMIT opened(); }

Q_SIGNALS:
    void opened();
};

class ScreenTestEngine : public FakeEngine
{
public:
    // While set, each new connection waits for the gate before it is made: its offer is then
    // "being answered" until the test opens the gate.
    bool holdConnections = false;
    Gate gate;
    int pendingConnections = 0;
    std::vector<std::shared_ptr<FakePeerConnection>> connections;

    QCoro::Task<rtc::RTCPeerConnectionPtr>
    createPeerConnection(rtc::RTCConfiguration configuration, rtc::Constraints constraints) override
    {
        if (holdConnections) {
            ++pendingConnections;
            co_await qCoro(&gate, &Gate::opened);
            --pendingConnections;
        }
        auto pc = co_await FakeEngine::createPeerConnection(configuration, constraints);
        connections.push_back(lastPeerConnection);
        co_return pc;
    }

    std::unique_ptr<rtc::VideoRenderer> createVideoRenderer() override
    {
        call(QStringLiteral("createVideoRenderer"));
        return std::make_unique<FakeRenderer>(this);
    }
};

// The application's screens in a window of `size`, as the program shows them (its background,
// the root sized to the window), not yet shown. Null, with the QML's first error in `error`, when
// the screens do not load.
std::unique_ptr<QQuickView> openAppWindow(QSize size, QString *error);
