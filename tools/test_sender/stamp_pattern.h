// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>
#include <optional>

// A time stamp and frame counter drawn into a picture as a grid of black and white cells across
// its top rows, so that it survives H.264 at ordinary bit rates and any scaling that keeps the
// aspect of the cells. The grid is 32 cells wide over the full picture width, square cells, four
// rows: 128 bits = a 16-bit marker, the 64-bit stamp, the 32-bit counter and a CRC-16 over all
// of them. A decoded picture either yields the exact values or nothing.
namespace StampPattern {

constexpr int columns = 32;
constexpr int rows = 4;

struct Stamp
{
    std::uint64_t micros = 0;  // CLOCK_MONOTONIC of the moment the picture was made
    std::uint32_t counter = 0; // frame number at the source
    friend bool operator==(const Stamp &, const Stamp &) = default;
};

// CLOCK_MONOTONIC in microseconds: the same clock in every process of the machine.
std::uint64_t nowMicros();

// Height in pixels of the stamped band for a picture of this width.
int bandHeight(int width);

// The pixel rectangle of one cell in a picture of this width.
struct Cell
{
    int x = 0, y = 0, width = 0, height = 0;
};
Cell cell(int pictureWidth, int column, int row);

// Paints into an 8-bit luma plane (I420's Y, NV12's Y). `stride` in bytes.
void paintLuma(std::uint8_t *plane, int stride, int width, int height, const Stamp &stamp);
// Sets a chroma plane of a subsampled format to neutral grey under the band, so that the cells
// stay black and white whatever the picture under them was.
void neutraliseChroma(std::uint8_t *plane, int stride, int width, int height, int subX, int subY,
                      int bytesPerSample);

// How one pixel's brightness is read from a row of a packed or planar picture.
struct PixelLayout
{
    int bytesPerPixel = 1;      // distance between horizontally neighbouring samples
    int offsets[3] = {0, 0, 0}; // the bytes whose mean is the brightness (luma or R,G,B)
    int samples = 1;            // how many of `offsets` are used
};

// Reads the stamp from a picture (`data` points at the first row). None when the marker or the
// CRC does not match (a frame without a stamp, or one damaged beyond reading).
std::optional<Stamp> read(const std::uint8_t *data, int stride, int width, int height,
                          const PixelLayout &layout);

// The 128 bits in drawing order (row by row, left to right), true = white.
void encodeBits(const Stamp &stamp, bool bits[columns * rows]);
std::optional<Stamp> decodeBits(const bool bits[columns * rows]);

} // namespace StampPattern
