#pragma once
// Starting this executable again, detached from the caller.

namespace quorvel::platform {

// Starts this executable with no arguments in a new session, its standard
// streams on /dev/null, without waiting for it. Every failure is ignored.
void launch_app_detached();

}  // namespace quorvel::platform
