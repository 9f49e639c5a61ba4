#pragma once
// The multi-pattern matcher over the session's tracked values: one pass over
// a text finds, left to right, the longest tracked value at the leftmost
// position, comparing ASCII letters without regard to case.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::pii {

struct TrackedValueEntry {
  std::string placeholder{};
  // For names, addresses and marked columns: the spellings that count (a
  // match elsewhere is a different word that merely shares letters). Empty:
  // any case counts.
  std::vector<std::string> required_forms{};
};

class TrackedMatcher {
 public:
  struct Match {
    std::size_t start = 0;
    std::size_t end = 0;
    const TrackedValueEntry* entry = nullptr;
  };

  // `patterns`: each value with its entry; order does not matter.
  explicit TrackedMatcher(std::vector<std::pair<std::string, TrackedValueEntry>> patterns);

  // The leftmost, then longest, match starting at or after `from`.
  std::optional<Match> find(std::string_view text, std::size_t from) const;

 private:
  struct Range {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };
  // Each pattern in ASCII lower case with the number of its entry, sorted.
  std::vector<std::pair<std::string, std::uint32_t>> patterns_{};
  std::vector<TrackedValueEntry> entries_{};
  std::vector<Range> first_byte_{};       // by the first byte
  std::vector<Range> first_two_bytes_{};  // by the first two bytes, of patterns that have two
};

}  // namespace quorvel::pii
