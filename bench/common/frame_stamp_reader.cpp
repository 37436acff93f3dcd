// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "frame_stamp_reader.h"

#include <QVideoFrame>

namespace {

// Where the brightness of one pixel is found in the first plane of each format.
std::optional<StampPattern::PixelLayout> layoutOf(QVideoFrameFormat::PixelFormat format)
{
    using F = QVideoFrameFormat;
    switch (format) {
    case F::Format_YUV420P:
    case F::Format_YUV422P:
    case F::Format_YV12:
    case F::Format_NV12:
    case F::Format_NV21:
    case F::Format_IMC1:
    case F::Format_IMC2:
    case F::Format_IMC3:
    case F::Format_IMC4:
    case F::Format_Y8:
        return StampPattern::PixelLayout{1, {0, 0, 0}, 1};
    case F::Format_UYVY:
        return StampPattern::PixelLayout{2, {1, 0, 0}, 1};
    case F::Format_YUYV:
        return StampPattern::PixelLayout{2, {0, 0, 0}, 1};
    case F::Format_ARGB8888:
    case F::Format_ARGB8888_Premultiplied:
    case F::Format_XRGB8888:
    case F::Format_ABGR8888:
    case F::Format_XBGR8888:
        return StampPattern::PixelLayout{4, {1, 2, 3}, 3};
    case F::Format_BGRA8888:
    case F::Format_BGRA8888_Premultiplied:
    case F::Format_BGRX8888:
    case F::Format_RGBA8888:
    case F::Format_RGBX8888:
        return StampPattern::PixelLayout{4, {0, 1, 2}, 3};
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<StampPattern::Stamp> readFrameStamp(const QVideoFrame &source)
{
    const auto layout = layoutOf(source.pixelFormat());
    if (!layout)
        return std::nullopt;
    QVideoFrame frame(source); // mapping needs a non-const handle; the picture is shared
    if (!frame.map(QVideoFrame::ReadOnly))
        return std::nullopt;
    const auto stamp = StampPattern::read(frame.bits(0), frame.bytesPerLine(0), frame.width(),
                                          frame.height(), *layout);
    frame.unmap();
    return stamp;
}
