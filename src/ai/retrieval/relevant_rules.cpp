/*
 * Picks the business rules that bear on a question by scoring shared words. content_words reduces
 * the question to folded tokens, the synonym groups widen them, and each parsed rule earns points
 * for matches in its title, body and table references. Both sides pass through store::fold_accents
 * before they are compared, so they must keep using the same folding. Rules without a match are
 * dropped, and the rest are ranked and cut to kMaxRelevantRules.
 */
#include "ai/retrieval/relevant_rules.hpp"

#include <algorithm>
#include <array>

#include "core/unicode_text.hpp"
#include "schema_index/table_document.hpp"
#include "store/fold_accents.hpp"

namespace quorvel::ai::retrieval {
namespace {

// Compared with folded tokens, so entries are written without accents, as "ano" is. Tokens of one
// or two bytes are dropped by length anyway.
constexpr std::array<std::string_view, 67> kStopWords = {
    "el",   "la",   "los",  "las",   "de",    "del",   "que",   "se",    "han",   "ha",     "he",   "este",
    "esta", "estos", "estas", "un",   "una",   "uno",   "unos",  "unas",  "y",     "o",      "en",   "al",
    "lo",   "su",   "sus",  "me",    "te",    "mi",    "con",   "por",   "para",  "como",   "cual", "cuales",
    "dime", "dame", "the",  "a",     "an",    "and",   "or",    "of",    "to",    "in",     "on",   "for",
    "with", "this", "that", "those", "these", "which", "what",  "have",  "has",   "been",   "were", "was",
    "are",  "is",   "year", "ano",   "sql",   "please", "porfa"};

// One word of a group in the question brings in the rest of that group as weaker matches. Entries
// must be in folded form too.
const std::vector<std::vector<std::string_view>>& rule_synonym_groups() {
  static const std::vector<std::vector<std::string_view>> groups = {
      {"venta", "ventas", "vendido", "vendidos", "vendida", "vendidas", "vender", "sold", "sales", "sale", "facturado",
       "cobrado", "enviado", "enviados", "sent", "shipped"},
      {"factura", "facturas", "facturacion", "invoice", "invoices", "invoiced", "billing"},
      {"pedido", "pedidos", "orden", "ordenes", "order", "orders"},
      {"comprobante", "comprobantes", "recibo", "recibos"},
  };
  return groups;
}

bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

bool contains(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

std::vector<std::string> content_words(std::string_view text) {
  const std::string folded = store::fold_accents(text);
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < folded.size()) {
    if (!is_token_byte(folded[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < folded.size() && is_token_byte(folded[end])) ++end;
    const std::string token = folded.substr(at, end - at);
    at = end;
    // A dotted token is kept whole and also split, so "public.orders" gives "public.orders",
    // "public" and "orders". A full stop at the end of a sentence takes this path as well:
    // "orders." still yields "orders", and the empty last part fails the length test.
    if (token.find('.') != std::string::npos) {
      words.push_back(token);
      std::size_t start = 0;
      while (start <= token.size()) {
        std::size_t dot = token.find('.', start);
        if (dot == std::string::npos) dot = token.size();
        const std::string part = token.substr(start, dot - start);
        if (part.size() > 2 && !is_stop_word(part) && !contains(words, part)) words.push_back(part);
        start = dot + 1;
      }
    } else if (token.size() > 2 && !is_stop_word(token)) {
      words.push_back(token);
    }
  }
  return words;
}

std::vector<ScoredRule> relevant_business_rules(std::string_view rules_text, std::string_view question) {
  if (core::is_blank(rules_text)) return {};
  const std::vector<std::string> words = content_words(question);
  if (words.empty()) return {};
  std::vector<std::string> extra;
  for (const auto& group : rule_synonym_groups()) {
    const bool touched = std::any_of(group.begin(), group.end(), [&](std::string_view w) { return contains(words, w); });
    if (!touched) continue;
    for (const std::string_view w : group) {
      // Skips words the question already has, which score higher on their own, and repeats across
      // groups.
      if (!contains(words, w) && !contains(extra, w)) extra.emplace_back(w);
    }
  }
  std::vector<ScoredRule> scored;
  for (const schema_index::ParsedRule& rule : schema_index::parse_business_rules_text(rules_text)) {
    const std::string title = store::fold_accents(rule.title);
    const std::string body = store::fold_accents(rule.body);
    // For the question "orders", a rule titled "orders total" with the body "use orders.total"
    // gets 4 for the title, 2 for the body and 1 for the synonym "order": 7 before table
    // references. A synonym counts once even when title and body both contain it.
    std::uint32_t score = 0;
    for (const std::string& w : words) {
      if (title.find(w) != std::string::npos) score += 4;
      if (body.find(w) != std::string::npos) score += 2;
    }
    for (const std::string& x : extra) {
      if (title.find(x) != std::string::npos || body.find(x) != std::string::npos) score += 1;
    }
    std::vector<std::string> tables = schema_index::rule_table_refs(rule.body);
    for (const std::string& ref : tables) {
      const std::string f = store::fold_accents(ref);
      // Matches in both directions, so "orders" finds the reference "public.orders" and
      // "public.orders" finds "orders". Each reference adds its points at most once, however many
      // words hit it.
      const bool hit = std::any_of(words.begin(), words.end(), [&](const std::string& w) {
        return f.find(w) != std::string::npos || w.find(f) != std::string::npos;
      });
      if (hit) score += 3;
    }
    if (score > 0) scored.push_back(ScoredRule{rule.title, rule.body, std::move(tables), score});
  }
  // Ties fall back to title and body, so the cut below does not depend on the order of the rules
  // in the text, except between identical ones.
  std::stable_sort(scored.begin(), scored.end(), [](const ScoredRule& a, const ScoredRule& b) {
    if (a.score != b.score) return a.score > b.score;
    return std::tie(a.title, a.body) < std::tie(b.title, b.body);
  });
  if (scored.size() > kMaxRelevantRules) scored.resize(kMaxRelevantRules);
  return scored;
}

}  // namespace quorvel::ai::retrieval
