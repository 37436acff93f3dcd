// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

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
    // Names one recorded failure, so that exactly that one can be taken back.
    using Ticket = quint64;

    // A monotonic clock by default, so that a change of the wall clock neither lifts nor
    // prolongs a block; tests pass a clock they move by hand.
    explicit RateLimiter(int maxFailures = 10,
                         std::chrono::milliseconds window = std::chrono::seconds(60),
                         Clock clock = {});

    bool isAllowed(const QString &key);
    Ticket recordFailure(const QString &key);
    // Takes back the failure `ticket` of `key` (a guess that turned out right), leaving the others
    // as they are; nothing when it has already left the window.
    void withdrawFailure(const QString &key, Ticket ticket);
    void sweep();

    int maxFailures() const { return _maxFailures; }
    std::chrono::milliseconds window() const { return _window; }
    int trackedKeys() const { return int(_failures.size()); }

private:
    int _maxFailures;
    std::chrono::milliseconds _window;
    Clock _clock;
    struct Failure
    {
        std::chrono::steady_clock::time_point at;
        Ticket ticket;
    };
    QHash<QString, std::deque<Failure>> _failures; // oldest first
    Ticket _lastTicket = 0;
};
