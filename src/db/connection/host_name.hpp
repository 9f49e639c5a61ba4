#pragma once
// The one normalisation of a connection's host name, applied to typed and
// pasted settings alike before they are used or stored.

#include <string>
#include <string_view>

namespace quorvel::db {

// ASCII-lower-cased (no trimming); "localhost" becomes "127.0.0.1".
std::string normalize_host(std::string_view host);

}  // namespace quorvel::db
