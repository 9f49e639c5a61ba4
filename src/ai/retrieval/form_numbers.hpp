#pragma once
// Word forms numbered in the order they first come, so that whether two
// words share a form is a merge of two short sorted lists of integers
// rather than a walk of two sets of strings. Numbers mean something only
// within the FormNumbers that gave them.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/retrieval/word_forms.hpp"

namespace quorvel::ai::retrieval {

// Sorted, without repeats.
using FormIds = std::vector<std::uint32_t>;

// Whether two lists of one FormNumbers share a number.
bool share_a_form(const FormIds& a, const FormIds& b);

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Every form it was asked about, numbered; a number, once given, stays. Its
// size grows with the distinct forms of the words it sees: an index's names
// and the words of the questions asked of it. Thread-safe.
class FormNumbers {
 public:
  // The numbers of `forms`; a form not numbered yet gets the next number.
  FormIds numbers_of(const WordVariants& forms);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;  // guards `numbers_`
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> numbers_;
};

}  // namespace quorvel::ai::retrieval
