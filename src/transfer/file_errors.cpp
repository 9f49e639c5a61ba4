/*
 * Joins the C library's message for an error number with the number itself.
 */
#include "transfer/file_errors.hpp"

#include <fmt/format.h>

#include <cstring>

namespace quorvel::transfer {

std::string system_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

}  // namespace quorvel::transfer
