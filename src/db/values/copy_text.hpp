#pragma once
// PostgreSQL COPY's text form of one field, shared by the COPY blocks an
// export writes and the rows an import loads with COPY FROM STDIN.

#include <string>
#include <string_view>

namespace quorvel::db {

// Appends `text` with backslash, tab, LF and CR escaped as COPY's text
// format reads them back (NULL, written \N, is the caller's).
void append_copy_escaped(std::string& out, std::string_view text);

// The size of `text` as append_copy_escaped writes it.
std::size_t copy_escaped_size(std::string_view text);

}  // namespace quorvel::db
