// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "core/webrtc/gst/capture/capture_request.h"

#include "core/webrtc/engine/webrtc_error.h"

#include <algorithm>

namespace gstx {

using rtc::Constraints;
using rtc::WebRtcError;

namespace {

// The highest frame rate a display request gets: a request for 144 becomes 120.
constexpr int maxFrameRate = 120;

// A member read as a flag: true/false, or the legacy texts "true"/"false".
std::optional<bool> flag(const Constraints &object, const char *key)
{
    // An object value is read through its "exact" member, then its "ideal"; an object with neither
    // falls through to the error below, where number() and text() return none instead.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_string()) {
        const auto text = it->get<std::string>();
        if (text == "true")
            return true;
        if (text == "false")
            return false;
    }
    if (it->is_object()) {
        for (const char *k : {"exact", "ideal"}) {
            if (auto v = flag(*it, k))
                return v;
        }
    }
    throw WebRtcError(std::string("the constraint \"") + key + "\" is not a flag");
}

// Object form: "exact" wins over "ideal", which wins over "max", so {"ideal": 30, "max": 60} gives
// 30; an object with only "min" gives none.
std::optional<double> number(const Constraints &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_number())
        return it->get<double>();
    if (it->is_object()) {
        for (const char *k : {"exact", "ideal", "max"}) {
            if (auto v = number(*it, k))
                return v;
        }
        return std::nullopt;
    }
    throw WebRtcError(std::string("the constraint \"") + key + "\" is not a number");
}

std::optional<QString> text(const Constraints &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    if (it->is_object()) {
        for (const char *k : {"exact", "ideal"}) {
            if (auto v = text(*it, k))
                return v;
        }
        return std::nullopt;
    }
    throw WebRtcError(std::string("the constraint \"") + key + "\" is not a text");
}

// The legacy form keeps its switches under "mandatory"; the standard form at the top.
const Constraints &section(const Constraints &object, const char *name)
{
    // A static empty map, so that a reference can be returned when the section is absent.
    static const Constraints empty = Constraints::object();
    auto it = object.find(name);
    if (it == object.end())
        return empty;
    if (!it->is_object())
        throw WebRtcError(std::string("\"") + name + "\" is not a map");
    return *it;
}

// Either form may carry a switch; the first of `keys` that is present wins.
std::optional<bool> anyFlag(const Constraints &top, std::initializer_list<const char *> keys)
{
    const Constraints &mandatory = section(top, "mandatory");
    // Keys are tried in the order given, each under "mandatory" first and then at the top. For
    // {"echoCancellation": false, "mandatory": {"googEchoCancellation": true}} the first key is
    // found at the top, so the result is false and the legacy key is never read.
    for (const char *key : keys) {
        if (auto v = flag(mandatory, key))
            return v;
        if (auto v = flag(top, key))
            return v;
    }
    return std::nullopt;
}

// Absent, null or false mean not asked for; any map, even an empty one, means asked for.
bool requested(const Constraints &constraints, const char *kind)
{
    auto it = constraints.find(kind);
    if (it == constraints.end() || it->is_null())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_object())
        return true;
    throw WebRtcError(std::string("\"") + kind + "\" is neither a flag nor a map");
}

} // namespace

DisplayRequest parseDisplayRequest(const Constraints &constraints)
{
    if (!constraints.is_object())
        throw WebRtcError("the display media constraints are not a map");
    if (!requested(constraints, "video"))
        throw WebRtcError("a screen capture needs video");
    DisplayRequest request;
    request.audio = requested(constraints, "audio");
    const Constraints &video = constraints["video"];
    // A bare `video: true` keeps the defaults: 30 frames per second, no device and no size.
    if (!video.is_object())
        return request;
    const Constraints &mandatory = section(video, "mandatory");
    request.deviceId = text(video, "deviceId");
    // The standard "deviceId" wins; the legacy "chromeMediaSourceId" is read only under
    // "mandatory".
    if (!request.deviceId)
        request.deviceId = text(mandatory, "chromeMediaSourceId");
    // The rate is looked up in this order: mandatory "frameRate", mandatory "maxFrameRate", then
    // the top-level "frameRate".
    auto rate = number(mandatory, "frameRate");
    if (!rate)
        rate = number(mandatory, "maxFrameRate");
    if (!rate)
        rate = number(video, "frameRate");
    if (rate) {
        // Written as a negation so that NaN is rejected as well as values below one.
        if (!(*rate >= 1))
            throw WebRtcError("the requested frame rate is below one frame per second");
        // Rounded to the nearest whole rate, then capped: 29.97 becomes int(30.47) = 30.
        request.frameRate = std::min(int(*rate + 0.5), maxFrameRate);
    }
    // Only the top level of the video map is read for the size, never its "mandatory" section.
    request.size = pictureSize(video);
    return request;
}

std::optional<QSize> pictureSize(const Constraints &constraints)
{
    if (!constraints.is_object())
        throw WebRtcError("the track constraints are not a map");
    const auto width = number(constraints, "width");
    const auto height = number(constraints, "height");
    if (!width && !height)
        return std::nullopt;
    if (!width || !height)
        throw WebRtcError("a picture size needs both a width and a height");
    // Beyond any screen: a size that large is a mistake, not a wish.
    constexpr double largest = 1 << 15;
    // The negated form also rejects NaN; the largest side allowed is 32768.
    if (!(*width >= 1 && *height >= 1 && *width <= largest && *height <= largest))
        throw WebRtcError("the requested picture size is out of range");
    // Fractions are cut off, so a width of 1279.9 becomes 1279.
    return QSize(int(*width), int(*height));
}

std::optional<SoundRequest> parseSoundRequest(const Constraints &constraints,
                                              rtc::SoundSource source)
{
    if (!constraints.is_object())
        throw WebRtcError("the user media constraints are not a map");
    // Any video request is refused, even an empty map; only absent, null or false pass.
    if (requested(constraints, "video"))
        throw WebRtcError("this engine captures no camera");
    if (!requested(constraints, "audio"))
        return std::nullopt;
    SoundRequest request;
    // Whether the output is captured comes from `source` alone, never from the map.
    request.loopback = source == rtc::SoundSource::SystemOutput;
    const Constraints &audio = constraints["audio"];
    // With a map, the browser's defaults stay for every switch it does not name; without one, a
    // loopback capture has all four switches off.
    if (request.loopback && !audio.is_object()) {
        // What the computer plays is already clean: a bare request for it asks for no processing.
        request.echoCancellation = false;
        request.noiseSuppression = false;
        request.autoGainControl = false;
        request.highpassFilter = false;
    }
    if (audio.is_object()) {
        if (auto v = anyFlag(audio, {"echoCancellation", "googEchoCancellation"}))
            request.echoCancellation = *v;
        if (auto v = anyFlag(audio, {"noiseSuppression", "googNoiseSuppression"}))
            request.noiseSuppression = *v;
        if (auto v = anyFlag(audio, {"autoGainControl", "googAutoGainControl"}))
            request.autoGainControl = *v;
        if (auto v = anyFlag(audio, {"googHighpassFilter"}))
            request.highpassFilter = *v;
    }
    // The echo of the output, taken from the output, would cancel all of it.
    if (request.loopback)
        request.echoCancellation = false;
    return request;
}

} // namespace gstx
