// SetLoginCallback's kernels: the relay of login results and the trace lines.
//
// The login-result callback between the service and the host. The service is
// handed one function of ours for good; the host's function sits behind it in
// our own slot, so that the host can be told for certain when its function is
// no longer running: a binding must know that before its runtime stops taking
// calls from foreign threads at exit.
#pragma once

#include "DorvKestrinMemberServiceSDK.h"

#include <cstdint>
#include <string_view>

namespace kestrin {

// The function the service calls with each poll's result, on its own thread.
// It calls the host's function of the moment, if there is one.
void RelayLoginResult(std::int32_t result);

// Makes `callback` (may be null) the host's function. Returns once no call of
// an earlier function is under way, except when called from inside a call of
// the host's function, which could never wait for itself to end. Such a call
// from inside changes nothing when a call from outside has replaced the
// function since the call it is made from began.
void RelayLoginResultsTo(DorvLoginResultCallback callback);

// The library's only output besides results: fixed trace lines on standard
// output. `line` ends in its line feed; it is written whole, with one write
// into the stream under the stream's lock, and flushed before the lock is
// let go, so lines written from two threads at once never mix. A line that
// cannot be written changes nothing: a broken pipe in particular neither ends
// the process through SIGPIPE nor leaves a SIGPIPE pending for the host.
void WriteTraceLine(std::string_view line);

} // namespace kestrin
