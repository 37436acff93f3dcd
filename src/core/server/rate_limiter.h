#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>

// Counts failed PIN proofs per remote address within a sliding window.
class RateLimiter
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A monotonic clock by default, so that a change of the wall clock neither lifts nor
    // prolongs a block; tests pass a clock they move by hand.
    explicit RateLimiter(int maxFailures = 10,
                         std::chrono::milliseconds window = std::chrono::seconds(60),
                         Clock clock = {});

    bool isAllowed(const QString &key);
    void recordFailure(const QString &key);
    void sweep();

    int maxFailures() const { return _maxFailures; }
    std::chrono::milliseconds window() const { return _window; }
    int trackedKeys() const { return int(_failures.size()); }

private:
    int _maxFailures;
    std::chrono::milliseconds _window;
    Clock _clock;
    QHash<QString, std::deque<std::chrono::steady_clock::time_point>> _failures;
};
