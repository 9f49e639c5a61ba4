#pragma once
// Starting this executable again, detached from the caller.

namespace quorvel::platform {

// Set to "1" in the environment of a detached start.
inline constexpr const char* kDetachedMarker = "QUORVEL_DETACHED";

// Starts this executable with no arguments in a new session, its standard
// streams on /dev/null and the detached marker in its environment, without
// waiting for it. Every failure is ignored.
void launch_app_detached();

// Whether this process was started by launch_app_detached.
bool started_detached();

}  // namespace quorvel::platform
