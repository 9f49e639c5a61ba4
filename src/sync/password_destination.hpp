#pragma once
// Whether the password stored on this machine for a connection may still be
// sent after a pulled record changed the connection's settings: only while
// it would go to the same server, by the same engine, and no less protected
// on the way. Not the apply itself (apply.cpp).

#include "store/records.hpp"

namespace quorvel::sync {

// True when `after` sends the password where and as `before` did: the same
// engine, host and port, a TLS mode no weaker (disable, then require, then
// verify), and the same SSH tunnel (none in both, or one to the same host,
// port and user). Anything else means the password is dropped and the user
// asked again.
bool password_destination_kept(const store::ConnectionRecord& before, const store::ConnectionRecord& after);

}  // namespace quorvel::sync
