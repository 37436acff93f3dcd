// SPDX-FileCopyrightText: 2026 Glimmora developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <stdexcept>
#include <string>

namespace rtc {

// A failure reported by the media engine (a refused description, a candidate that does not fit,
// a device that cannot be opened). Awaiting an engine operation rethrows it.
class WebRtcError : public std::runtime_error
{
public:
    // Whether asking again, or asking for less, could help:
    // - Failed: this request did not work; another one may.
    // - Cancelled: the user said no, or chose nothing, in the desktop's dialog (or the request
    //   was called off); asking again would only put the same question again.
    // - Unavailable: a service that the request needs is not there (no screen sharing service,
    //   no PipeWire); every request would fail the same way.
    enum Kind { Failed, Cancelled, Unavailable };

    explicit WebRtcError(const std::string &what, Kind kind = Failed)
        : std::runtime_error(what), _kind(kind)
    {}
    explicit WebRtcError(const char *what, Kind kind = Failed)
        : std::runtime_error(what), _kind(kind)
    {}

    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

// A capture that the user (in the desktop's own dialog) or the system refused. Asking again
// would only put the same question to the user again, so callers do not retry it.
class NotAllowedError : public WebRtcError
{
public:
    explicit NotAllowedError(const std::string &what) : WebRtcError(what, Cancelled) {}
};

// An operation that this engine does not provide (yet). It always fails loudly so that a caller
// never mistakes a missing feature for one that worked.
class NotImplementedError : public WebRtcError
{
public:
    explicit NotImplementedError(const std::string &operation)
        : WebRtcError(operation + " is not implemented by this media engine")
    {}
};

} // namespace rtc
