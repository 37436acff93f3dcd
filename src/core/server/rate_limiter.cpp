// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/server/rate_limiter.h"

#include <algorithm>

// An empty clock is replaced by steady_clock::now, so _clock can always be called.
RateLimiter::RateLimiter(int maxFailures, std::chrono::milliseconds window, Clock clock)
    : _maxFailures(maxFailures), _window(window),
      _clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{}

bool RateLimiter::isAllowed(const QString &key)
{
    const auto it = _failures.find(key);
    if (it == _failures.end())
        return true;
    const auto cutoff = _clock() - _window;
    auto &times = it.value();
    // The deque is oldest first, so pruning stops at the first failure still inside the window.
    while (!times.empty() && times.front().at < cutoff)
        times.pop_front();
    if (times.empty()) {
        // A key left with no live failures is forgotten here as well.
        _failures.erase(it);
        return true;
    }
    // With the defaults, the tenth failure within 60 s blocks the key: 10 < 10 is false.
    return int(times.size()) < _maxFailures;
}

RateLimiter::Ticket RateLimiter::recordFailure(const QString &key)
{
    // Tickets come from one counter for all keys, starting at 1, so no two failures share a
    // ticket.
    const Ticket ticket = ++_lastTicket;
    _failures[key].push_back({_clock(), ticket});
    return ticket;
}

void RateLimiter::withdrawFailure(const QString &key, Ticket ticket)
{
    const auto it = _failures.find(key);
    if (it == _failures.end())
        return;
    auto &times = it.value();
    std::erase_if(times, [ticket](const Failure &f) { return f.ticket == ticket; });
    if (times.empty())
        _failures.erase(it);
}

// Applies the same pruning as isAllowed to every key, including keys that are never asked about
// again.
void RateLimiter::sweep()
{
    const auto cutoff = _clock() - _window;
    for (auto it = _failures.begin(); it != _failures.end();) {
        auto &times = it.value();
        times.erase(times.begin(),
                    std::find_if(times.begin(), times.end(),
                                 [cutoff](const Failure &f) { return f.at >= cutoff; }));
        if (times.empty())
            it = _failures.erase(it);
        else
            ++it;
    }
}
