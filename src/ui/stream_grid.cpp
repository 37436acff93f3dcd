// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "ui/stream_grid.h"

QRectF StreamGrid::cell(int index, int count)
{
    if (index < 0 || index >= std::min(count, maxShown))
        return {};
    switch (count) {
    case 1:
        return {0, 0, 1, 1};
    case 2:
        return {index * 0.5, 0, 0.5, 1};
    default:
        // Three tiles leave the lower right quarter empty; more than four show the first four.
        return {(index % 2) * 0.5, (index / 2) * 0.5, 0.5, 0.5};
    }
}

double StreamGrid::nextVolume(double volume)
{
    if (volume < 1.0)
        return 1.0;
    if (volume < 1.5)
        return 1.5;
    if (volume < 2.0)
        return 2.0;
    if (volume < 2.5)
        return 2.5;
    return 0.8; // also for NaN, which fails every comparison above
}
