// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// Plain values exchanged with the media engine, named and shaped after the W3C WebRTC API.
namespace rtc {

class RestoreTokenStore;

// Constraint maps ("offerToReceiveAudio", "mandatory", "deviceId", ...) keep their member order.
using Constraints = nlohmann::ordered_json;

struct RTCSessionDescription
{
    QString sdp;
    QString type; // "offer", "answer", "pranswer" or "rollback"
};

struct RTCIceCandidate
{
    std::optional<QString> candidate; // the "candidate:..." line; empty means end of candidates
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

struct RTCIceServer
{
    QStringList urls; // "stun:host:port"
};

struct RTCConfiguration
{
    std::vector<RTCIceServer> iceServers;
    QString sdpSemantics = QStringLiteral("unified-plan");
};

struct RTCRtpEncodingParameters
{
    std::optional<QString> rid;
    bool active = true;
    std::optional<int> maxBitrate; // bit/s
    std::optional<int> minBitrate; // bit/s
    std::optional<double> maxFramerate;
    std::optional<double> scaleResolutionDownBy;
};

struct RTCRtpParameters
{
    std::vector<RTCRtpEncodingParameters> encodings;
    // "maintain-framerate", "maintain-resolution" or "balanced"; none leaves the engine's choice.
    std::optional<QString> degradationPreference;
};

struct RTCRtpCodecCapability
{
    QString mimeType; // "video/H264", "audio/opus", ...
    int clockRate = 0;
    std::optional<int> channels;
    std::optional<QString> sdpFmtpLine;
};

struct RTCRtpCapabilities
{
    std::vector<RTCRtpCodecCapability> codecs;
};

// A capturable screen or window, or the entry that makes a new monitor for the share.
struct DesktopSource
{
    // VirtualScreen: a monitor that does not exist yet; capturing it makes it, beside the
    // others, and it is removed when its capture ends. Its name is empty: the screens say what
    // it is.
    enum class Type { Screen, Window, VirtualScreen };
    QString id;
    QString name;
    Type type = Type::Screen;
};

// Whether this desktop lets a share make a monitor of its own (the TV as a second screen, which
// windows can be moved onto), how, and why not.
struct VirtualScreenSupport
{
    enum class Method {
        None,
        X11,    // the X screen grows, and a RandR monitor is declared over the new area
        Sway,   // a headless output of the compositor's
        Portal, // the desktop's own screen-cast dialog offers a new virtual monitor
    };
    enum class Lack {
        None,
        NoDisplay,          // no display that can be captured
        NoMonitorExtension, // an X server without RandR 1.5
        ScreenCannotGrow,   // the X screen is already as large as the server allows
        GnomeX11,           // GNOME on X11 makes its monitors from outputs only
        PortalTooOld,       // the portal offers no virtual source
        UnknownCompositor,  // a Wayland desktop whose portal offers none
    };
    // The monitor's size where the receiver does not say what its screen is.
    static constexpr QSize defaultSize{1920, 1080};

    Method method = Method::None;
    Lack lack = Lack::NoDisplay; // None whenever method is not None
};

// Which sound a user-media request captures. Named by the caller, never read from the processing
// switches of the constraint map: which device is opened is a privacy matter.
enum class SoundSource {
    Microphone,   // the default input
    SystemOutput, // what the computer plays: the default output's monitor
};

// How the engine is set up once per process.
struct EngineOptions
{
    // Receive without added playout delay: the smallest jitter buffer that still holds a first
    // keyframe, and sinks that show what arrives instead of waiting for its time.
    bool zeroPlayoutDelay = false;
    // The STUN server offered to peer connections made by the application; empty for none.
    QString stunServer = QStringLiteral("stun:stun.l.google.com:19302");
    // Addresses the ICE agent gathers on instead of every interface it finds. Empty in the
    // product; tests put 127.0.0.1 here, as ICE ignores the loopback interface by itself.
    QStringList localAddresses;
    // The audio output element; empty picks the platform's default output.
    QString audioSink;
    // Where a screen-capture grant is kept for the next share (see RestoreTokenStore); none
    // keeps nothing, and a desktop that asks before sharing asks every time.
    std::shared_ptr<RestoreTokenStore> restoreTokens;

    // The options as the application names them, e.g. {"zeroPlayoutDelay"}.
    static EngineOptions fromFlags(const QStringList &flags);
};

} // namespace rtc
