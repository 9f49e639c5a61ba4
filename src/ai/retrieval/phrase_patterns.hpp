#pragma once
// The phrase patterns that pick out the words after determiners,
// possessives, verbs and prepositions of a Spanish or English question
// ("ver mis pedidos", "show the invoices"). Compiled once per process with
// PCRE2 (UTF, Unicode properties, caseless) and kept read-only; a pattern
// that fails to compile is left out.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ai::retrieval {

// How many patterns compiled (six when all did).
std::size_t phrase_pattern_count();

// Capture group 1 of every match of every pattern over `text`, pattern by
// pattern, matches in text order.
std::vector<std::string> phrase_captures(std::string_view text);

}  // namespace quorvel::ai::retrieval
