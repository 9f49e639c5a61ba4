/*
 * Looks forms up in a shared map under its lock, sorts their numbers after releasing it, and finds
 * an overlap in one forward pass.
 */
#include "ai/retrieval/form_numbers.hpp"

#include <algorithm>

namespace quorvel::ai::retrieval {

bool share_a_form(const FormIds& a, const FormIds& b) {
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i == *j) return true;
    // Advancing the smaller side relies on both lists being ascending; an empty list shares
    // nothing.
    if (*i < *j) ++i;
    else ++j;
  }
  return false;
}

FormIds FormNumbers::numbers_of(const WordVariants& forms) {
  FormIds ids;
  ids.reserve(forms.size());
  {
    std::lock_guard lock(mutex_);
    for (const std::string& form : forms) {
      // Nothing is erased, so the map's size is the next unused number; a known form ignores it
      // and keeps its own.
      const auto next = static_cast<std::uint32_t>(numbers_.size());
      ids.push_back(numbers_.try_emplace(form, next).first->second);
    }
  }
  // Distinct forms have distinct numbers: sorting leaves no repeats.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::size_t FormNumbers::size() const {
  std::lock_guard lock(mutex_);
  return numbers_.size();
}

}  // namespace quorvel::ai::retrieval
