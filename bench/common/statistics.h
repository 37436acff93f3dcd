// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The one way every benchmark of the project reduces its samples, so that figures of different
// benchmarks compare.

#include <cstddef>
#include <vector>

namespace bench {

// The p-quantile (p from 0 to 1) by linear interpolation between the closest ranks: the median of
// an even count is the mean of the middle two. NaN when there are no samples.
double percentile(std::vector<double> values, double p);

struct Summary
{
    std::size_t count = 0;
    double median = 0;
    double p95 = 0;
    double p99 = 0;
    double min = 0;
    double max = 0;
};

// All of Summary at once (one sort); zeros when there are no samples.
Summary summarize(std::vector<double> values);

} // namespace bench
