#pragma once
// Accent folding for matching names and texts typed with or without Spanish
// accents (business rules, schema context for the assistant).

#include <string>
#include <string_view>

namespace quorvel::store {

// `text` lower-cased (Unicode), then á à ä â, é è ë ê, í ì ï î, ó ò ö ô,
// ú ù ü û and ñ replaced by their base letter; every other character stays
// (ã, õ, ç, å included).
std::string fold_accents(std::string_view text);

}  // namespace quorvel::store
