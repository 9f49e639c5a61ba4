#include "pii/tracked_matcher.hpp"

#include <algorithm>

#include "core/ascii_text.hpp"

namespace quorvel::pii {

TrackedMatcher::TrackedMatcher(std::vector<std::pair<std::string, TrackedValueEntry>> patterns)
    : patterns_(std::move(patterns)) {
  std::erase_if(patterns_, [](const auto& pattern) { return pattern.first.empty(); });
  for (auto& pattern : patterns_) pattern.first = core::ascii_lower(pattern.first);
  std::sort(patterns_.begin(), patterns_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Narrows the sorted range of patterns by one more character at a time: all
// patterns in [low, high) share the text's next `depth` characters, and the
// ones that end there sort first.
std::optional<TrackedMatcher::Match> TrackedMatcher::find(std::string_view text, std::size_t from) const {
  for (std::size_t start = from; start < text.size(); ++start) {
    auto low = patterns_.begin();
    auto high = patterns_.end();
    std::optional<Match> longest;
    for (std::size_t depth = 0; low != high; ++depth) {
      if (low->first.size() == depth) {
        longest = Match{start, start + depth, &low->second};
        while (low != high && low->first.size() == depth) ++low;
      }
      if (start + depth >= text.size() || low == high) break;
      const char wanted = core::ascii_lower(text[start + depth]);
      low = std::lower_bound(low, high, wanted, [depth](const auto& pattern, char c) { return pattern.first[depth] < c; });
      high = std::upper_bound(low, high, wanted, [depth](char c, const auto& pattern) { return c < pattern.first[depth]; });
    }
    if (longest) return longest;
  }
  return std::nullopt;
}

}  // namespace quorvel::pii
