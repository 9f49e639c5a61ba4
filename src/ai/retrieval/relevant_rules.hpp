#pragma once
// The business rules that matter for a question: the question's content
// words (accent-folded, without stop words), widened by Spanish and English
// synonyms of sales, invoices, orders and receipts, looked for in each
// rule's title, body and table references.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ai::retrieval {

inline constexpr std::size_t kMaxRelevantRules = 6;

struct ScoredRule {
  std::string title{};
  std::string body{};
  std::vector<std::string> tables{};
  std::uint32_t score = 0;
  bool operator==(const ScoredRule&) const = default;
};

// Folded, lower-cased words longer than 2 bytes that are not stop words;
// a dotted token also gives its parts once.
std::vector<std::string> content_words(std::string_view text);

// Best first (score, then title, then body), at most six.
std::vector<ScoredRule> relevant_business_rules(std::string_view rules_text, std::string_view question);

}  // namespace quorvel::ai::retrieval
