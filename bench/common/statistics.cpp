// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "statistics.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

double sortedQuantile(const std::vector<double> &sorted, double p)
{
    const double rank = std::clamp(p, 0.0, 1.0) * double(sorted.size() - 1);
    const auto low = std::size_t(std::floor(rank));
    const auto high = std::min(low + 1, sorted.size() - 1);
    return sorted[low] + (sorted[high] - sorted[low]) * (rank - double(low));
}

} // namespace

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    return sortedQuantile(values, p);
}

Summary summarize(std::vector<double> values)
{
    Summary summary;
    summary.count = values.size();
    if (values.empty())
        return summary;
    std::sort(values.begin(), values.end());
    summary.median = sortedQuantile(values, 0.5);
    summary.p95 = sortedQuantile(values, 0.95);
    summary.p99 = sortedQuantile(values, 0.99);
    summary.min = values.front();
    summary.max = values.back();
    return summary;
}

} // namespace bench
