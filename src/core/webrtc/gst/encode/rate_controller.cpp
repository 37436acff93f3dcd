// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/encode/rate_controller.h"

#include <algorithm>
#include <cmath>

namespace gstx {

namespace {

// After a cut, the next receiver report may still describe the old rate: one cut per second.
constexpr double cutInterval = 1.0;
// Less than this share of the lowest rate got through: the link was down, not full.
constexpr double outageBelow = 0.25;
// A receiver report every second or so; a longer silence must not turn into one big step.
constexpr double maxGrowthSeconds = 2.0;

QString percent(double share)
{
    return QString::number(share * 100, 'f', 1) + QLatin1Char('%');
}

QString mbits(double bitsPerSecond)
{
    return QString::number(bitsPerSecond / 1e6, 'f', 2) + QStringLiteral(" Mbit/s");
}

} // namespace

RateController::RateController() : RateController(Limits{}) {}

RateController::RateController(Limits limits, std::optional<int> start)
    : _limits(limits),
      _target(std::clamp(start.value_or(limits.maxBitrate), limits.minBitrate, limits.maxBitrate))
{}

RateController::Decision RateController::change(double target, QString reason)
{
    const int next = std::clamp(int(std::lround(target)), _limits.minBitrate, _limits.maxBitrate);
    if (next == _target)
        return {_target, false, {}};
    _target = next;
    return {_target, true, std::move(reason)};
}

RateController::Decision RateController::update(const Report &report)
{
    const double seconds = std::max(report.seconds, 0.0);
    _sinceDecrease += seconds;
    _sinceReport += seconds;
    if (_ceiling)
        _ceilingAge += seconds;
    if (report.roundTripSeconds && *report.roundTripSeconds > 0)
        _minRoundTrip = std::min(_minRoundTrip.value_or(1e9), *report.roundTripSeconds);
    if (!report.fractionLost)
        return {_target, false, {}}; // nothing new from the receiver

    const double sinceReport = std::min(_sinceReport, maxGrowthSeconds);
    _sinceReport = 0;
    const double loss = std::clamp(*report.fractionLost, 0.0, 1.0);
    const double sent = report.sentBitrate && *report.sentBitrate > 0 ? *report.sentBitrate
                                                                      : double(_target);
    // What got through of the picture's own rate: what was sent beyond the target was mostly
    // retransmissions, which a full link loses as well and which ask for more of themselves.
    const double delivered = std::min(sent, double(_target)) * (1 - loss);

    if (loss > heavyLoss) {
        // What got through is what the link carries; unless hardly anything did: a link that
        // was down for a moment (a blip, a reconnection) says nothing about its rate.
        if (delivered >= outageBelow * _limits.minBitrate) {
            _ceiling = delivered;
            _ceilingAge = 0;
        }
        if (_sinceDecrease < cutInterval)
            return {_target, false, {}};
        _sinceDecrease = 0;
        // From what was really sent: a target far above a quiet picture's rate cuts nothing.
        const double base = std::min(double(_target), sent);
        const QString what = report.lossFromRequests ? QStringLiteral("asked again for")
                                                     : QStringLiteral("lost");
        return change(base * (1 - 0.5 * loss), QStringLiteral("receiver %1 %2 at %3")
                                                   .arg(what, percent(loss), mbits(sent)));
    }
    if (loss >= cleanLoss) {
        // Loss of a link that is not full is for retransmission to repair. Above a ceiling the
        // link already showed, it is that ceiling again: settle under it.
        if (_ceiling && _target > *_ceiling && _sinceDecrease >= cutInterval) {
            _ceiling = delivered;
            _ceilingAge = 0;
            _sinceDecrease = 0;
            return change(belowCeiling * delivered,
                          QStringLiteral("receiver lost %1 above the link's known ceiling (%2)")
                              .arg(percent(loss), mbits(delivered)));
        }
        return {_target, false, {}};
    }

    if (report.roundTripSeconds && _minRoundTrip &&
        *report.roundTripSeconds > *_minRoundTrip + queueingSeconds)
        return {_target, false, {}}; // a queue is building somewhere: do not add to it
    double cap = _limits.maxBitrate;
    if (_ceiling && _ceilingAge < ceilingLifetimeSeconds)
        cap = std::min(cap, belowCeiling * *_ceiling);
    if (_target >= cap)
        return {_target, false, {}};
    const double grown = std::min(cap, _target * (1 + growthPerSecond * sinceReport));
    return change(grown, QStringLiteral("clean link (loss %1)").arg(percent(loss)));
}

} // namespace gstx
