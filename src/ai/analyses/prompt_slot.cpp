/*
 * Copies a fixed text piece by piece, putting a value in place of each slot found.
 */
#include "ai/analyses/prompt_slot.hpp"

namespace quorvel::ai {

std::string fill_prompt_slot(std::string_view text, std::string_view slot, std::string_view value) {
  std::string filled;
  filled.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(slot); at != std::string_view::npos; at = text.find(slot, from)) {
    filled.append(text.substr(from, at - from));
    filled.append(value);
    // A slot that is not empty keeps the search moving forward.
    from = at + slot.size();
  }
  filled.append(text.substr(from));
  return filled;
}

}  // namespace quorvel::ai
