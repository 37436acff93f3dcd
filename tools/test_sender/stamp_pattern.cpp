// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "stamp_pattern.h"

#include <cstring>
#include <ctime>

namespace StampPattern {

namespace {

constexpr std::uint16_t marker = 0xB5A3;
// Number of cells in the band, one bit per cell.
constexpr int bitCount = columns * rows;
// Video-range black and white sit 16 and 20 steps inside the byte range, so clipping after a range
// conversion does not move them across read()'s threshold of 128.
constexpr std::uint8_t white = 235; // video-range luma, so it survives range conversions
constexpr std::uint8_t black = 16;

// CRC-16/CCITT-FALSE over the stamp's 14 bytes (marker, micros, counter), big-endian.
std::uint16_t crc16(const std::uint8_t *bytes, int length)
{
    std::uint16_t crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        // Each byte enters at the top of the register and is shifted out MSB first with the 0x1021
        // polynomial.
        crc ^= std::uint16_t(bytes[i]) << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

// Writes value's lowest `width` bits, most significant first, and advances `at`; takeBits reads
// them back in the same order.
void putBits(bool *bits, int &at, std::uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        bits[at++] = (value >> i) & 1;
}

std::uint64_t takeBits(const bool *bits, int &at, int width)
{
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 1) | (bits[at++] ? 1 : 0);
    return value;
}

void serialise(std::uint8_t out[14], const Stamp &stamp)
{
    // Big-endian: marker, then the 8 bytes of micros, then the 4 bytes of counter, 14 bytes in
    // all, the same fields in the same order as the bit stream.
    out[0] = marker >> 8;
    out[1] = marker & 0xFF;
    for (int i = 0; i < 8; ++i)
        out[2 + i] = std::uint8_t(stamp.micros >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i)
        out[10 + i] = std::uint8_t(stamp.counter >> (24 - 8 * i));
}

} // namespace

std::uint64_t nowMicros()
{
    timespec ts{};
    // The monotonic clock ignores wall-clock changes, so stamps are only comparable with readings
    // of this same machine's monotonic clock.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000u + std::uint64_t(ts.tv_nsec) / 1000u;
}

int bandHeight(int width)
{
    // Rows are as tall as columns are wide, so the band's height follows from the picture width
    // alone.
    return rows * width / columns;
}

Cell cell(int pictureWidth, int column, int row)
{
    // Column c spans c*W/columns to (c+1)*W/columns, so rounding makes cell widths differ by at
    // most one pixel and the last column ends exactly at W; rows use the same step for square
    // cells.
    const int x0 = column * pictureWidth / columns;
    const int x1 = (column + 1) * pictureWidth / columns;
    const int y0 = row * pictureWidth / columns;
    const int y1 = (row + 1) * pictureWidth / columns;
    return {x0, y0, x1 - x0, y1 - y0};
}

void encodeBits(const Stamp &stamp, bool bits[columns * rows])
{
    std::uint8_t bytes[14];
    serialise(bytes, stamp);
    int at = 0;
    // 16 + 64 + 32 + 16 bits: marker, micros, counter, then the CRC over those fields.
    putBits(bits, at, marker, 16);
    putBits(bits, at, stamp.micros, 64);
    putBits(bits, at, stamp.counter, 32);
    putBits(bits, at, crc16(bytes, sizeof bytes), 16);
}

std::optional<Stamp> decodeBits(const bool bits[columns * rows])
{
    int at = 0;
    // A wrong marker stops decoding before any other field is read.
    if (takeBits(bits, at, 16) != marker)
        return std::nullopt;
    Stamp stamp;
    stamp.micros = takeBits(bits, at, 64);
    stamp.counter = std::uint32_t(takeBits(bits, at, 32));
    const auto crc = std::uint16_t(takeBits(bits, at, 16));
    std::uint8_t bytes[14];
    // The CRC is recomputed from the decoded fields and must equal the one carried in the bits.
    serialise(bytes, stamp);
    if (crc16(bytes, sizeof bytes) != crc)
        return std::nullopt;
    return stamp;
}

void paintLuma(std::uint8_t *plane, int stride, int width, int height, const Stamp &stamp)
{
    bool bits[bitCount];
    encodeBits(stamp, bits);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const Cell box = cell(width, c, r);
            const std::uint8_t value = bits[r * columns + c] ? white : black;
            // Rows are clipped to the picture height; columns need no clipping because the last
            // cell ends at the width.
            for (int y = box.y; y < box.y + box.height && y < height; ++y)
                std::memset(plane + std::size_t(y) * stride + box.x, value, box.width);
        }
    }
}

void neutraliseChroma(std::uint8_t *plane, int stride, int width, int height, int subX, int subY,
                      int bytesPerSample)
{
    // Rounded up so a half-covered chroma line is also cleared: a band 45 lines high with subY 2
    // clears 23 chroma lines, and a width of 1281 with subX 2 clears 641 samples.
    const int lines = (bandHeight(width) + subY - 1) / subY;
    const int bytes = (width + subX - 1) / subX * bytesPerSample;
    for (int y = 0; y < lines && y < height; ++y)
        std::memset(plane + std::size_t(y) * stride, 128, bytes);
}

std::optional<Stamp> read(const std::uint8_t *data, int stride, int width, int height,
                          const PixelLayout &layout)
{
    // A picture narrower than one pixel per column, or shorter than the band, cannot hold a stamp.
    if (width < columns || height < bandHeight(width))
        return std::nullopt;
    bool bits[bitCount];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // The middle half of the cell: clear of the ringing that compression leaves at edges.
            const Cell box = cell(width, c, r);
            // For a cell 40 pixels wide this averages pixels 10 to 29 of the cell.
            const int x0 = box.x + box.width / 4, x1 = box.x + box.width - box.width / 4;
            const int y0 = box.y + box.height / 4, y1 = box.y + box.height - box.height / 4;
            long sum = 0;
            long count = 0;
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t *row = data + std::size_t(y) * stride;
                for (int x = x0; x < x1; ++x) {
                    const std::uint8_t *pixel = row + std::size_t(x) * layout.bytesPerPixel;
                    for (int s = 0; s < layout.samples; ++s)
                        sum += pixel[layout.offsets[s]];
                    count += layout.samples;
                }
            }
            // The bit is 1 when the average is 128 or more; a cell with no pixels sampled reads as
            // 0.
            bits[r * columns + c] = count > 0 && sum / count >= 128;
        }
    }
    return decodeBits(bits);
}

} // namespace StampPattern
