#pragma once
// The normalisations applied to connection settings before they are used or
// stored, and the in-memory settings record of a connection test. The
// settings records themselves are `db::ConnectionInput` (connection_input.hpp)
// and `store::ConnectionRecord` (store/records.hpp, whose JSON form is the
// saved-connection form the front end receives).

#include <string>
#include <string_view>

#include "db/connection/connection_input.hpp"
#include "store/records.hpp"

namespace quorvel::db {

// ASCII-lower-cased (no trimming); "localhost" becomes "127.0.0.1".
std::string normalize_host(std::string_view host);

// The settings of an unsaved test: the input's id or a new UUID, the host
// normalised, SSH settings normalised (no secrets), read-only only when true.
store::ConnectionRecord record_from_input(const ConnectionInput& input);

}  // namespace quorvel::db
