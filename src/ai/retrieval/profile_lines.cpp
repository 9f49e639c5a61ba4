/*
 * Turns one table's index entry into short text lines. column_profile_lines drives the work: it
 * sorts the profiled columns into value, range, identifier, sparse and mean lists, then adds
 * amounts and what the enrichment knows. Column names tie the profile, the column list and the
 * foreign keys together, so comparisons between them ignore case. The amounts are worked out
 * before the measures, because a column already listed as an amount is left out there. No state
 * survives a call, and an entry with neither profile nor enrichment can still give an amounts
 * line.
 */
#include "ai/retrieval/profile_lines.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>

#include "ai/retrieval/measures.hpp"
#include "ai/retrieval/retrieval_text.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::ColumnProfile;
using schema_index::TableIndexEntry;

constexpr double kSparseNullRate = 0.5;
constexpr double kIdentifierDistinctRatio = 0.2;
constexpr std::uint64_t kValuesMinRows = 20;
// Same limit as kIdentifierDistinctRatio, and both are tested with `>`, so a column cannot land in
// both lists: with 100 rows, 20 distinct texts may be listed as values, while 21 mark the column
// as identifying. Changing only one of the two opens a gap or an overlap.
constexpr double kValuesMaxDistinctRatio = 0.2;
constexpr std::size_t kLongValueChars = 40;
constexpr std::size_t kMaxValueItems = 12;
constexpr double kMeanNearMinRatio = 0.15;
constexpr std::size_t kJoinListHead = 6;
constexpr std::size_t kMaxAmountColumns = 8;

// Searched anywhere inside the lowered name. The array size must equal the number of entries: a
// size left too large adds empty fragments, and an empty fragment is found in every name, which
// would make every column sensitive.
constexpr std::array<std::string_view, 10> kSensitiveFragments = {
    "password", "passwd", "contrasen", "apikey", "api_key", "privatekey", "private_key", "keystore", "passphrase",
    "secret"};
// Compared with whole words of the name, because many are too short to search for inside it:
// "shipping" contains "pin" and "compass" contains "pass", yet neither is sensitive.
constexpr std::array<std::string_view, 29> kSensitiveWords = {
    "pass",  "passwd", "password", "passphrase", "pwd",        "clave",       "claves",     "contrasena",
    "secret", "secreto", "token",  "jwt",        "bearer",     "cvv",         "cvc",        "ssn",
    "pin",   "otp",    "salt",     "hash",       "credential", "credentials", "credencial", "auth",
    "apikey", "privatekey", "keystore", "mnemonic", "seed"};

// Accepts the text only when the number uses all of it, so a date such as "2024-01-01" stops after
// 2024 and gives nothing. The leading plus is skipped by hand because std::from_chars does not
// take one.
std::optional<double> parse_number(const std::string& text) {
  double value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
  return value;
}

const ColumnProfile* profiled_column(const TableIndexEntry& entry, std::string_view column) {
  if (!entry.profile) return nullptr;
  for (const ColumnProfile& profiled : entry.profile->columns) {
    if (core::equals_ignoring_ascii_case(profiled.column, column)) return &profiled;
  }
  return nullptr;
}

// The names come back lowered, so a lookup in this set must lower its key the same way or it will
// miss.
std::set<std::string> foreign_key_column_names(const TableIndexEntry& entry) {
  std::set<std::string> names;
  for (const db::ForeignKeyInfo& fk : entry.foreign_keys) {
    for (const std::string& column : fk.columns) names.insert(core::unicode_lower(column));
  }
  return names;
}

// Expects a type already in lower case. A decimal with scale 0 holds whole numbers and is refused:
// "decimal(10,2)" passes and "decimal(10,0)" does not, while a bare "decimal" passes. Money types
// match anywhere in the text.
bool has_amount_type(const std::string& t) {
  if ((t.starts_with("decimal") || t.starts_with("numeric") || t.find("money") != std::string::npos) &&
      t.find(",0)") == std::string::npos && t.find(", 0)") == std::string::npos) {
    return true;
  }
  if (t.starts_with("number(") && t.find(',') != std::string::npos && t.find(",0)") == std::string::npos) return true;
  return t.starts_with("float") || t.starts_with("double") || t == "real";
}

std::vector<std::string> value_items(const schema_index::ValueDomain& domain) {
  // The sum covers the counts of values skipped below too, so the printed shares are parts of the
  // whole domain and need not add up to 100.
  std::uint64_t sum = 0;
  for (const std::uint64_t count : domain.counts) sum += count;
  std::vector<std::string> items;
  for (std::size_t i = 0; i < domain.values.size() && items.size() < kMaxValueItems; ++i) {
    std::string value = domain.values[i];
    if (character_count(value) > kLongValueChars) continue;
    std::replace(value.begin(), value.end(), '\n', ' ');
    std::replace(value.begin(), value.end(), '\r', ' ');
    // `counts` may be shorter than `values`; a value without a count is printed bare, and a zero
    // sum would divide by zero. With counts 1 and 399 the first share is 0.25, shown as "<1%"
    // rather than as 0%, and the second is 99.75, shown as 100%.
    if (i < domain.counts.size() && sum != 0) {
      const double share = static_cast<double>(domain.counts[i]) * 100.0 / static_cast<double>(sum);
      value += share > 0 && share < 1 ? " (<1%)" : " (" + whole_number_text(share) + "%)";
    }
    items.push_back(std::move(value));
  }
  return items;
}

// Splits camelCase, then takes runs of letters and digits.
std::vector<std::string> sensitive_name_words(std::string_view name) {
  const std::u32string chars = decode_utf8(name);
  std::vector<std::string> words;
  std::u32string current;
  auto flush = [&] {
    if (!current.empty()) words.push_back(core::unicode_lower(encode_utf8(current)));
    current.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (!is_unicode_alphanumeric(c)) {
      flush();
      continue;
    }
    // A capital starts a new word only after a lower-case letter or a digit, so a run of capitals
    // stays whole: "userPIN" gives "user" and "pin", and "sha256Hash" gives "sha256" and "hash".
    if (i > 0 && is_unicode_upper(c)) {
      const char32_t before = chars[i - 1];
      const bool lower_or_digit = is_unicode_number(before) || (is_unicode_letter(before) && !is_unicode_upper(before));
      if (lower_or_digit) flush();
    }
    current.push_back(c);
  }
  flush();
  return words;
}

}  // namespace

// The value must be finite and fit a long long, since the cast is undefined otherwise.
// std::nearbyint follows the current rounding mode, so the halves rule holds under the default
// one.
std::string whole_number_text(double value) {
  return std::to_string(static_cast<long long>(std::nearbyint(value)));
}

std::string shortest_decimal_text(double value) {
  // Fixed notation can run long: the largest double has 309 digits before the point, and the
  // smallest ones need over 320 after it. The buffer holds both.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

// Two tests because each catches names the other misses: "userpassword2" is a single unlisted word
// but contains a fragment, while "card_pin" contains no fragment but has "pin" as a word.
bool sensitive_column_name(std::string_view name) {
  const std::string lowered = core::unicode_lower(name);
  for (const std::string_view fragment : kSensitiveFragments) {
    if (lowered.find(fragment) != std::string::npos) return true;
  }
  for (const std::string& word : sensitive_name_words(name)) {
    if (std::find(kSensitiveWords.begin(), kSensitiveWords.end(), word) != kSensitiveWords.end()) return true;
  }
  return false;
}

// The refused types are tried first, so a type that names both kinds, such as "blob sub_type
// text", is not text. An empty type, which column_type_of gives for an unknown column, is not text
// either.
bool is_text_type(std::string_view data_type) {
  const std::string t = core::unicode_lower(data_type);
  for (const std::string_view binary : {"blob", "bytea", "json"}) {
    if (t.find(binary) != std::string::npos) return false;
  }
  for (const std::string_view text :
       {"varchar", "character varying", "nvarchar", "nchar", "ntext", "char", "text", "citext", "clob", "string"}) {
    if (t.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string column_type_of(const TableIndexEntry& entry, std::string_view column) {
  for (const db::ColumnInfo& info : entry.columns) {
    if (core::equals_ignoring_ascii_case(info.name, column)) return info.data_type;
  }
  return {};
}

// Eight items give the first six followed by "; and 2 more".
std::string join_with_more(const std::vector<std::string>& items) {
  if (items.size() <= kJoinListHead) return join_texts(items, "; ");
  const std::vector<std::string> head(items.begin(), items.begin() + kJoinListHead);
  return join_texts(head, "; ") + "; and " + std::to_string(items.size() - kJoinListHead) + " more";
}

std::vector<std::string> relation_phrases(const TableIndexEntry& entry) {
  std::vector<std::string> phrases;
  if (!entry.enrichment) return phrases;
  for (const schema_index::RelationMeaning& relation : entry.enrichment->relations) {
    if (relation.from_column.empty()) continue;
    // Only a foreign key on this single column hides the relation; a column that is just part of a
    // composite key keeps its phrase.
    const bool declared = std::any_of(entry.foreign_keys.begin(), entry.foreign_keys.end(), [&](const auto& fk) {
      return fk.columns.size() == 1 && core::equals_ignoring_ascii_case(fk.columns.front(), relation.from_column);
    });
    if (declared) continue;
    phrases.push_back(relation.from_column + " -" + (relation.meaning.empty() ? "RELATED" : relation.meaning) + "-> " +
                      relation.to_table + "." + relation.to_column);
  }
  return phrases;
}

std::vector<std::string> amount_columns(const TableIndexEntry& entry) {
  const std::set<std::string> fk_names = foreign_key_column_names(entry);
  struct Amount {
    std::string name;
    double weight;
    std::size_t position;
  };
  std::vector<Amount> amounts;
  for (std::size_t position = 0; position < entry.columns.size(); ++position) {
    const db::ColumnInfo& column = entry.columns[position];
    if (column.is_primary_key || fk_names.contains(core::unicode_lower(column.name))) continue;
    if (!has_amount_type(core::unicode_lower(column.data_type))) continue;
    // A column without a measured mean keeps -1, below any absolute mean, so it sorts after the
    // measured ones. Without a profile all weights are equal and the table's column order stands.
    double weight = -1;
    if (const ColumnProfile* profiled = profiled_column(entry, column.name)) {
      // Equal bounds mean a constant column. They are compared as text, exactly as the profile
      // stores them.
      if (profiled->min && profiled->max && *profiled->min == *profiled->max) continue;
      if (profiled->avg) weight = std::fabs(*profiled->avg);
    }
    amounts.push_back(Amount{column.name, weight, position});
  }
  std::stable_sort(amounts.begin(), amounts.end(), [](const Amount& a, const Amount& b) {
    if (a.weight > b.weight) return true;
    if (b.weight > a.weight) return false;
    return a.position < b.position;
  });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < amounts.size() && i < kMaxAmountColumns; ++i) names.push_back(amounts[i].name);
  return names;
}

std::vector<std::string> column_profile_lines(const TableIndexEntry& entry) {
  std::vector<std::string> lines;
  if (entry.profile) {
    const schema_index::TableProfile& profile = *entry.profile;
    if (profile.row_count && *profile.row_count != 0) {
      lines.push_back("# rows: " + std::to_string(*profile.row_count) +
                      (profile.sampled ? " (capped read — a lower bound)" : ""));
    }
    // An unknown row count becomes 0, which turns off the identifier and value lists below and
    // keeps their divisions away from zero. Ranges, sparse columns and means do not depend on it.
    const std::uint64_t rows = profile.row_count.value_or(0);
    std::set<std::string> key_names = foreign_key_column_names(entry);
    for (const db::ColumnInfo& column : entry.columns) {
      if (column.is_primary_key) key_names.insert(core::unicode_lower(column.name));
    }
    std::vector<std::string> values, ranges, identifiers, sparse, means;
    for (const ColumnProfile& profiled : profile.columns) {
      const std::string& name = profiled.column;
      const double null_rate = profiled.null_rate.value_or(0.0);
      const bool sensitive = sensitive_column_name(name);
      // Sensitive columns are not filtered here, since the line shows only a name and a rate, not
      // a stored value.
      if (null_rate >= kSparseNullRate) sparse.push_back(name + " (" + whole_number_text(null_rate * 100) + "% empty)");
      if (!key_names.contains(core::unicode_lower(name)) && !sensitive && profiled.min && profiled.max) {
        ranges.push_back(name + " " + *profiled.min + ".." + *profiled.max);
        const auto lo = parse_number(*profiled.min);
        const auto hi = parse_number(*profiled.max);
        // Finds where the mean lies between the bounds: for 0..1000 a mean of 90 sits at 0.09 and
        // is reported, while 150 sits at 0.15 and is not. Requiring `hi > lo` avoids a zero
        // divisor, and bounds that are not numbers still give a range but no mean.
        if (profiled.avg && lo && hi && *hi > *lo && (*profiled.avg - *lo) / (*hi - *lo) < kMeanNearMinRatio) {
          means.push_back(name + " (mean " + shortest_decimal_text(*profiled.avg) + ")");
        }
      }
      const bool text = is_text_type(column_type_of(entry, name));
      if (rows > 0 && !sensitive && text && profiled.distinct_count &&
          static_cast<double>(*profiled.distinct_count) / static_cast<double>(rows) > kIdentifierDistinctRatio) {
        identifiers.push_back(name);
      }
      if (profiled.domain && !profiled.domain->values.empty() && !sensitive && text && null_rate < kSparseNullRate &&
          rows >= kValuesMinRows) {
        const schema_index::ValueDomain& domain = *profiled.domain;
        // Without a distinct count, the number of stored values stands in for it.
        const std::uint64_t k = profiled.distinct_count.value_or(domain.values.size());
        if (static_cast<double>(k) / static_cast<double>(rows) > kValuesMaxDistinctRatio) continue;
        const auto long_values = static_cast<std::size_t>(std::count_if(
            domain.values.begin(), domain.values.end(),
            [](const std::string& v) { return character_count(v) > kLongValueChars; }));
        // Skips the column when more than half of its values are long: three of five are too many,
        // two of four are not.
        if (2 * long_values > domain.values.size()) continue;
        const std::vector<std::string> items = value_items(domain);
        // Items fall short of the stored values when long ones were skipped or the cap was
        // reached. Fifteen short values with a distinct count of 15 print twelve, then "… (15 in
        // all)", so the reader does not take the list as complete.
        const bool partial = domain.truncated || items.size() < domain.values.size();
        values.push_back(name + " = " + join_texts(items, ", ") +
                         (partial ? ", … (" + std::to_string(k) + " in all)" : ""));
      }
    }
    if (!values.empty()) lines.push_back("# values: " + join_texts(values, "; "));
    if (!ranges.empty()) lines.push_back("# range: " + join_texts(ranges, "; "));
    if (!identifiers.empty()) {
      lines.push_back(
          "# identifies rows, does not group them — never compare these to a value typed by hand; look the row up "
          "and filter on its key: " +
          join_texts(identifiers, ", "));
    }
    if (!sparse.empty()) lines.push_back("# sparse: " + join_with_more(sparse));
    if (!means.empty()) {
      lines.push_back("# mean held up by a few large values — an average over these describes almost no row: " +
                      join_with_more(means));
    }
  }
  // Outside the profile check on purpose of the data: types alone are enough to find amounts, and
  // "largest first" is claimed only when a profile exists.
  const std::vector<std::string> amounts = amount_columns(entry);
  if (!amounts.empty()) {
    lines.push_back(std::string("# amounts (by column type") + (entry.profile ? ", largest first" : "") +
                    " — pick the one the question means; a document total is not the sum of its parts): " +
                    join_texts(amounts, ", "));
  }
  if (!entry.enrichment) return lines;
  const schema_index::TableEnrichment& enrichment = *entry.enrichment;
  if (!enrichment.entity_kind.empty()) lines.push_back("# entity: " + enrichment.entity_kind);
  std::vector<std::string> measures;
  for (const auto& [column, note] : enrichment.columns) {
    if (!is_measure_role(note.role)) continue;
    // `amounts` is already cut to its maximum, so an amount column that fell off that list can
    // still appear as a measure.
    const bool is_amount = std::any_of(amounts.begin(), amounts.end(), [&](const std::string& amount) {
      return core::equals_ignoring_ascii_case(amount, column);
    });
    if (is_amount) continue;
    measures.push_back(column + " [" + note.role + "] " + join_texts(default_aggregations(note.role, note.aggregations), ","));
  }
  // Keeps the line the same whatever order the enrichment's columns are walked in.
  std::sort(measures.begin(), measures.end());
  if (!measures.empty()) lines.push_back("# measures: " + join_texts(measures, "; "));
  const std::vector<std::string> phrases = relation_phrases(entry);
  if (!phrases.empty()) lines.push_back("# relations: " + join_texts(phrases, "; "));
  return lines;
}

}  // namespace quorvel::ai::retrieval
