// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/render/colour_matrix.h"

#include <cstdint>
#include <vector>

namespace gstx {

namespace {

// BT.601's matrix times BT.709's inverse, on (Y, Cb, Cr), in 16.16 fixed point. Cb and Cr go
// through a 2x2 matrix; Y moves by what its block's Cb and Cr add. In video range a luma step is
// 219/224 of a chroma step, so the luma factors shrink by that.
struct Factors
{
    int yFromCb, yFromCr;
    int cbFromCb, cbFromCr;
    int crFromCb, crFromCr;
};

constexpr Factors videoRange{6508, 12563, 64871, -7252, -4748, 64448};
constexpr Factors fullRange{6657, 12850, 64871, -7252, -4748, 64448};

inline uchar clamp8(int v) { return uchar(v < 0 ? 0 : v > 255 ? 255 : v); }

inline int fixed(int product) { return (product + 32768) >> 16; }

} // namespace

void copyBt709AsBt601(const I420Planes &from, const I420Planes &to, QSize size, bool full)
{
    const int width = size.width();
    const int height = size.height();
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    // Locals, not the table: the byte stores below may alias it, and it would be reloaded.
    const auto [yFromCb, yFromCr, cbFromCb, cbFromCr, crFromCb, crFromCr] =
        full ? fullRange : videoRange;
    // What each luma sample of a row pair moves by; 2 * chromaWidth covers an odd width.
    std::vector<int16_t> lumaShift(static_cast<size_t>(2 * chromaWidth));
    int16_t *shift = lumaShift.data();
    for (int cy = 0; cy < chromaHeight; ++cy) {
        const uchar *cbIn = from.data[1] + cy * from.stride[1];
        const uchar *crIn = from.data[2] + cy * from.stride[2];
        uchar *cbOut = to.data[1] + cy * to.stride[1];
        uchar *crOut = to.data[2] + cy * to.stride[2];
        for (int cx = 0; cx < chromaWidth; ++cx) {
            const int cb = cbIn[cx] - 128;
            const int cr = crIn[cx] - 128;
            shift[2 * cx] = shift[2 * cx + 1] = int16_t(fixed(yFromCb * cb + yFromCr * cr));
            cbOut[cx] = clamp8(128 + fixed(cbFromCb * cb + cbFromCr * cr));
            crOut[cx] = clamp8(128 + fixed(crFromCb * cb + crFromCr * cr));
        }
        for (int y = 2 * cy; y < 2 * cy + 2 && y < height; ++y) {
            const uchar *lumaIn = from.data[0] + y * from.stride[0];
            uchar *lumaOut = to.data[0] + y * to.stride[0];
            for (int x = 0; x < width; ++x)
                lumaOut[x] = clamp8(lumaIn[x] + shift[x]);
        }
    }
}

} // namespace gstx
