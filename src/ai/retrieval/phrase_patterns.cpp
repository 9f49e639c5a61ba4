/*
 * Runs a fixed list of patterns over a question and returns the one to three words that follow a
 * trigger word. phrase_captures gets the compiled patterns from a static vector that owns them,
 * and makes fresh match data for each pattern and call, so calls share nothing they write to.
 * Repeats are kept: "show my open orders" gives "open orders" twice, once through "my" and once
 * through "show".
 */
#include "ai/retrieval/phrase_patterns.hpp"

// Must stand before the include: it selects the 8-bit PCRE2 functions, whose offsets are then byte
// offsets into the text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <memory>

namespace quorvel::ai::retrieval {
namespace {

constexpr std::array<std::string_view, 6> kPhrasePatternTexts = {
    R"((?i)\b(?:mis?|los?|las?)\s+([a-záéíóúñ_]+(?:\s+[a-záéíóúñ_]+){0,2}))",
    R"((?i)\b(?:ver|listar|mostrar|consultar|buscar)\s+(?:mis?\s+|los?\s+|las?\s+)?([a-záéíóúñ_]+(?:\s+[a-záéíóúñ_]+){0,2}))",
    R"((?i)\b(?:de|del|la|el)\s+([a-záéíóúñ_]+(?:\s+[a-záéíóúñ_]+){0,2}))",
    R"((?i)\b(?:my|our|the|all)\s+([a-z_]+(?:\s+[a-z_]+){0,2}))",
    R"((?i)\b(?:show|list|get|find|see|view|fetch)\s+(?:my\s+|our\s+|the\s+|all\s+)?([a-z_]+(?:\s+[a-z_]+){0,2}))",
    R"((?i)\b(?:of|from|for)\s+(?:the\s+)?([a-z_]+(?:\s+[a-z_]+){0,2}))",
};

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
using CompiledPattern = std::unique_ptr<pcre2_code, CodeDeleter>;

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::vector<CompiledPattern> compile_phrase_patterns() {
  std::vector<CompiledPattern> patterns;
  for (const std::string_view text : kPhrasePatternTexts) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    // PCRE2_MATCH_INVALID_UTF lets text with broken UTF-8 be searched; otherwise the match call
    // would return an error and the loop would stop without captures.
    CompiledPattern code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                       PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF, &error_code,
                                       &error_offset, nullptr));
    if (code) patterns.push_back(std::move(code));
  }
  return patterns;
}

// Compiled on first use (thread-safe static initialisation) and never
// changed afterwards: a fact of the process, like a constant table.
const std::vector<CompiledPattern>& phrase_patterns() {
  static const std::vector<CompiledPattern> patterns = compile_phrase_patterns();
  return patterns;
}

}  // namespace

std::size_t phrase_pattern_count() { return phrase_patterns().size(); }

std::vector<std::string> phrase_captures(std::string_view text) {
  std::vector<std::string> captures;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  for (const CompiledPattern& pattern : phrase_patterns()) {
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(pattern.get(), nullptr));
    PCRE2_SIZE offset = 0;
    while (offset <= text.size()) {
      const int found = pcre2_match(pattern.get(), subject, text.size(), offset, 0, data.get(), nullptr);
      // No match and a match error are both negative; either ends this pattern and keeps what was
      // captured so far.
      if (found < 0) break;
      const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
      // Elements 2 and 3 are the start and end of group 1.
      if (found >= 2 && vector[2] != PCRE2_UNSET) captures.emplace_back(text.substr(vector[2], vector[3] - vector[2]));
      if (vector[1] > vector[0]) {
        // Resuming after the whole match keeps the matches of one pattern from overlapping.
        offset = vector[1];
      } else {
        // An empty match cannot happen with these patterns; step past it anyway.
        ++offset;
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
      }
    }
  }
  return captures;
}

}  // namespace quorvel::ai::retrieval
