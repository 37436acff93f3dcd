// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Waiting on the event loop, and one monotonic clock for the whole benchmark process.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace bench {

// Milliseconds on one monotonic clock shared by every socket of this process, so that a message
// stamped when one socket sends it and again when another receives it gives a true interval.
inline double nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Runs the event loop until `done` holds or `timeout` passes; false on time-out. The condition is
// looked at every few milliseconds: timestamps are taken in the socket handlers, not here, so the
// polling adds nothing to what is measured.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(std::chrono::milliseconds(5));
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    limit.start(timeout);
    loop.exec();
    return done();
}

// Lets the event loop run for a while, for example to let a peer settle before a sample.
inline void pause(std::chrono::milliseconds duration)
{
    waitUntil([] { return false; }, duration);
}

} // namespace bench
