// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>
#include <optional>

namespace gstx {

// The video bit rate a sender aims at, moved by what the receiver reports back over RTCP.
// webrtcbin has no bandwidth estimator, so this is the loss-based half of one: a link that carries
// less than the target drops packets, so heavy loss cuts the target at once; a clean link lets it
// grow back slowly; the loss of a lossy but not full link (Wi-Fi through a wall) is left to
// retransmission and holds the target. The rate at which heavy loss began is remembered as the
// link's ceiling, so the target settles under it instead of climbing into the same loss again.
// Pure decisions on numbers, so that they can be checked without a network.
class RateController
{
public:
    struct Limits
    {
        int minBitrate = 1000000; // bit/s
        int maxBitrate = 6000000; // bit/s
    };

    // What one look at the connection's statistics found.
    struct Report
    {
        double seconds = 0.5; // since the previous report
        // Share of packets lost (0..1) in the receiver report that came since the previous
        // report; none when no new receiver report arrived.
        std::optional<double> fractionLost;
        // The loss was not reported but inferred from the receiver's retransmission requests.
        bool lossFromRequests = false;
        std::optional<double> roundTripSeconds;
        std::optional<double> jitterSeconds;
        // What really left over the last interval (bit/s); none when not known.
        std::optional<double> sentBitrate;
    };

    struct Decision
    {
        int target = 0;
        bool changed = false;
        QString reason; // why it changed, for the log; empty when it did not
    };

    // Loss above this cuts the target; below `cleanLoss` it may grow.
    static constexpr double heavyLoss = 0.10;
    static constexpr double cleanLoss = 0.02;
    // Growth on a clean link, per second.
    static constexpr double growthPerSecond = 0.08;
    // A round trip this much above the smallest one seen means a queue is building: no growth.
    static constexpr double queueingSeconds = 0.1;
    // The target stays this far below a known ceiling...
    static constexpr double belowCeiling = 0.9;
    // ...until the ceiling is this old; then growth probes above it again.
    static constexpr double ceilingLifetimeSeconds = 20;

    // Between 1 and 6 Mbit/s, starting at the top.
    RateController();
    explicit RateController(Limits limits, std::optional<int> start = std::nullopt);

    Decision update(const Report &report);
    int target() const { return _target; }
    const Limits &limits() const { return _limits; }
    // The link's ceiling last learned from loss, or none.
    std::optional<double> ceiling() const { return _ceiling; }

private:
    Decision change(double target, QString reason);

    Limits _limits;
    int _target;
    std::optional<double> _ceiling;
    double _ceilingAge = 0;   // seconds since the ceiling was learned
    double _sinceDecrease = 1e9; // seconds since the last cut
    double _sinceReport = 0;     // seconds since the last receiver report
    std::optional<double> _minRoundTrip;
};

} // namespace gstx
