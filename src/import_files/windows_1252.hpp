#pragma once
// Decoding Windows-1252 bytes, the fallback for text files that are not UTF-8.

#include <string>
#include <string_view>

namespace quorvel::import_files {

// Every byte becomes one character: 00-7F and A0-FF the code point of the
// same value, 80-9F the Windows-1252 column of the WHATWG Encoding Standard,
// whose five undefined bytes (81, 8D, 8F, 90, 9D) map to the code point of
// the same value. Never fails.
std::string decode_windows_1252(std::string_view bytes);

}  // namespace quorvel::import_files
