// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QSize>
#include <QtGlobal>

namespace gstx {

// The three planes of an I420 picture: luma, then Cb and Cr at half width and height.
struct I420Planes
{
    uchar *data[3] = {};
    int stride[3] = {};
};

// Copies a BT.709 picture re-expressed in BT.601's matrix, the same range kept. Qt 6.4 draws
// BT.709 with a faulty matrix (its green row swaps the Cb and Cr factors: 75 % yellow shows as
// #bfdc00) and BT.601 right, and encoders tag high-definition pictures BT.709, which a picture
// scaled down for its tile keeps. Done in the copy to Qt that is made anyway.
void copyBt709AsBt601(const I420Planes &from, const I420Planes &to, QSize size, bool fullRange);

} // namespace gstx
