#pragma once
// A whole response body read as text, decoded by the character set that its
// Content-Type names: the answers of the cloud and the error bodies and
// whole answers of the model providers. Streamed event bodies go through the
// line framer of ai/stream instead.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::net {

// The `charset` parameter of a Content-Type value, lower-cased and without
// quotes; none when it names none.
std::optional<std::string> content_type_charset(std::string_view content_type);

// `body` as UTF-8 text. UTF-8 (also when no or an unknown character set is
// named), US-ASCII, ISO-8859-1 and windows-1252 are understood; a leading
// UTF-8 byte-order mark is dropped; bytes that are not valid in the set
// become U+FFFD. Never fails.
std::string decode_response_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace quorvel::net
