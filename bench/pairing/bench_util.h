#pragma once

// Small helpers shared by the phases of the pairing benchmark.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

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

struct Summary
{
    std::size_t count = 0;
    double median = 0;
    double p99 = 0;
    double min = 0;
    double max = 0;
};

// Percentiles by linear interpolation between the closest ranks.
inline Summary summarize(std::vector<double> values)
{
    Summary summary;
    summary.count = values.size();
    if (values.empty())
        return summary;
    std::sort(values.begin(), values.end());
    const auto at = [&values](double fraction) {
        const double rank = fraction * double(values.size() - 1);
        const auto low = std::size_t(std::floor(rank));
        const auto high = std::min(low + 1, values.size() - 1);
        return values[low] + (values[high] - values[low]) * (rank - double(low));
    };
    summary.median = at(0.5);
    summary.p99 = at(0.99);
    summary.min = values.front();
    summary.max = values.back();
    return summary;
}

} // namespace bench
