/*
 * Turns the file type found at a path into a refusal text, or none when opening may go ahead.
 */
#include "core/regular_file.hpp"

#include <fmt/format.h>

#include <string_view>
#include <system_error>

namespace quorvel::core {

std::optional<std::string> not_regular_file_refusal(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The overload with an error code does not throw when the lookup fails; the type it then yields
  // falls to the default branch, so no refusal is made.
  const fs::file_type type = fs::status(path, error).type();
  std::string_view kind;
  switch (type) {
    case fs::file_type::directory: kind = "a folder"; break;
    case fs::file_type::fifo: kind = "a named pipe"; break;
    case fs::file_type::socket: kind = "a socket"; break;
    case fs::file_type::character: kind = "a character device"; break;
    case fs::file_type::block: kind = "a block device"; break;
    default: return std::nullopt;  // regular, missing, or out of reach
  }
  return fmt::format("{} is {}, not a regular file", path.string(), kind);
}

}  // namespace quorvel::core
