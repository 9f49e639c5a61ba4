#pragma once
// Random identifiers and bytes from the operating system's generator.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::core {

// A random version 4 UUID: 36 lower-case hexadecimal characters in 8-4-4-4-12
// groups. Throws std::runtime_error if the random generator fails.
std::string new_uuid_v4();

// Whether `text` has the form `new_uuid_v4` writes: 36 lower-case
// hexadecimal characters in 8-4-4-4-12 groups.
bool is_uuid_text(std::string_view text);

// `count` cryptographically strong random bytes. Throws std::runtime_error if
// the random generator fails.
std::vector<unsigned char> random_bytes(std::size_t count);

}  // namespace quorvel::core
