#pragma once
// The reviewed copies of the fixed prompt texts, in golden/texts/ beside the
// prompt tests: a test compares a text with its file, so a change shows
// which lines differ.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/file_text.hpp"

namespace quorvel::ai {

inline std::string prompt_golden_text(std::string_view file_name) {
  return testing::read_file_text(std::filesystem::path(QUORVEL_PROMPT_GOLDEN_DIR) / "texts" / file_name);
}

}  // namespace quorvel::ai
