#pragma once

#include <stdexcept>
#include <string>

namespace rtc {

// A failure reported by the media engine (a refused description, a candidate that does not fit,
// a device that cannot be opened). Awaiting an engine operation rethrows it.
class WebRtcError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A capture that the user (in the desktop's own dialog) or the system refused. Asking again
// would only put the same question to the user again, so callers do not retry it.
class NotAllowedError : public WebRtcError
{
public:
    using WebRtcError::WebRtcError;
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
