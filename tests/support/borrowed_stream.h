// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The receiving side of a media test: the application's ReceiverSession, answering with the
// test's own connection (and renderer), which the test keeps, watches and disposes itself.

#include "core/session/receiver_session.h"

class BorrowedStream : public ReceiverSession::Stream
{
public:
    BorrowedStream(WebRtcManager *manager, rtc::VideoRenderer *renderer)
        : _manager(manager), _renderer(renderer)
    {}

    WebRtcManager *manager() const override { return _manager; }
    rtc::VideoRenderer *renderer() const override { return _renderer; }
    QCoro::Task<> dispose() override { co_return; } // the test's to dispose

    // Settings under which every offer is answered with `manager` and shown on `renderer`.
    static ReceiverSession::Settings answeringWith(WebRtcManager *manager,
                                                   rtc::VideoRenderer *renderer = nullptr)
    {
        ReceiverSession::Settings settings;
        settings.makeStream = [manager, renderer](const QString &) {
            return std::make_unique<BorrowedStream>(manager, renderer);
        };
        return settings;
    }

private:
    WebRtcManager *_manager;
    rtc::VideoRenderer *_renderer;
};
