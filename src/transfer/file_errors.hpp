#pragma once
// The texts of file failures that the import and export commands report.

#include <string>

namespace quorvel::transfer {

// The system's sentence for `error_number` with its number, e.g. "No such
// file or directory (os error 2)".
std::string system_error_text(int error_number);

}  // namespace quorvel::transfer
