#include "pii/tracked_matcher.hpp"

#include <algorithm>

#include "core/ascii_text.hpp"

namespace quorvel::pii {

TrackedMatcher::TrackedMatcher(std::vector<std::pair<std::string, TrackedValueEntry>> patterns) {
  std::erase_if(patterns, [](const auto& pattern) { return pattern.first.empty(); });
  patterns_.reserve(patterns.size());
  entries_.reserve(patterns.size());
  for (auto& [text, entry] : patterns) {
    for (char& c : text) c = core::ascii_lower(c);
    patterns_.emplace_back(std::move(text), static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back(std::move(entry));
  }
  // Sorting the texts with an entry number is much cheaper than moving whole
  // entries around.
  std::sort(patterns_.begin(), patterns_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The ranges of the patterns by their first byte and by their first two.
  first_byte_.assign(256, Range{});
  first_two_bytes_.assign(256 * 256, Range{});
  for (std::uint32_t i = 0; i < patterns_.size(); ++i) {
    const std::string& text = patterns_[i].first;
    Range& first = first_byte_[static_cast<unsigned char>(text[0])];
    if (first.begin == first.end) first.begin = i;
    first.end = i + 1;
    if (text.size() < 2) continue;
    Range& two = first_two_bytes_[static_cast<unsigned char>(text[0]) * 256 + static_cast<unsigned char>(text[1])];
    if (two.begin == two.end) two.begin = i;
    two.end = i + 1;
  }
}

// Narrows the sorted range of patterns by one more character at a time: all
// patterns in [low, high) share the text's next `depth` characters, and the
// ones that end there sort first. The first two characters are looked up in
// the tables instead, which settles most positions of a text at once.
std::optional<TrackedMatcher::Match> TrackedMatcher::find(std::string_view text, std::size_t from) const {
  using Iterator = std::vector<std::pair<std::string, std::uint32_t>>::const_iterator;
  for (std::size_t start = from; start < text.size(); ++start) {
    const auto c0 = static_cast<unsigned char>(core::ascii_lower(text[start]));
    const Range first = first_byte_[c0];
    if (first.begin == first.end) continue;
    std::optional<Match> longest;
    Iterator low = patterns_.begin() + first.begin;
    if (low->first.size() == 1) longest = Match{start, start + 1, &entries_[low->second]};
    if (start + 1 >= text.size()) {
      if (longest) return longest;
      continue;
    }
    const auto c1 = static_cast<unsigned char>(core::ascii_lower(text[start + 1]));
    const Range two = first_two_bytes_[c0 * 256 + c1];
    low = patterns_.begin() + two.begin;
    Iterator high = patterns_.begin() + two.end;
    for (std::size_t depth = 2; low != high; ++depth) {
      if (low->first.size() == depth) {
        longest = Match{start, start + depth, &entries_[low->second]};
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
