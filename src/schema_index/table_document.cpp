/*
 * Turns a table's catalog data, enrichment and business rules into one newline-separated text.
 * build_table_document writes the sections in a fixed order, taking its columns from
 * select_document_columns and each column's text from document_column_line. The rules side runs
 * separately: the rules text is cut at its headings, each rule is scanned for dotted names, and
 * the map from name to rule bodies supplies the lists that the document functions accept. No state
 * is kept between calls, but the selected columns are pointers into the caller's vector, which
 * must outlive them.
 */
#include "schema_index/table_document.hpp"

#include <algorithm>
#include <set>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "schema_index/index_records.hpp"

namespace quorvel::schema_index {
namespace {

// The definition limit counts characters, not bytes, and applies after trimming. The other two
// count columns: 48 bounds the whole selection, while 12 only stops columns that score below 30.
constexpr std::size_t kDefinitionChars = 800;
constexpr std::size_t kMaxDocumentColumns = 48;
constexpr std::size_t kMaxPlainColumns = 12;

// "{label}:" then one line per trimmed non-blank item; nothing when no item
// is left.
void push_list_section(std::vector<std::string>& lines, std::string_view label,
                       const std::vector<std::string>& items) {
  std::vector<std::string> kept;
  for (const auto& item : items) {
    if (!core::is_blank(item)) kept.emplace_back(core::trim_unicode_white_space(item));
  }
  if (kept.empty()) return;
  lines.push_back(std::string(label) + ":");
  for (auto& item : kept) lines.push_back(std::move(item));
}

// Splits at underscores and lower-cases the pieces; empty pieces are dropped, so "Order__Item_"
// gives "order" and "item". Clamping a failed find to the size lets the last piece take the same
// path, and start then becomes size + 1, which ends the loop.
std::vector<std::string> name_keywords(const std::string& name) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('_', start), name.size());
    if (end > start) pieces.push_back(core::unicode_lower(std::string_view(name).substr(start, end - start)));
    start = end + 1;
  }
  return pieces;
}

// The lookup matches the column name exactly, case included. The result points into the
// enrichment's own map, so it holds only while that enrichment lives and the note stays in it.
const ColumnEnrichment* note_for(const std::optional<TableEnrichment>& enrichment, const std::string& column) {
  if (!enrichment) return nullptr;
  const auto found = enrichment->columns.find(column);
  return found == enrichment->columns.end() ? nullptr : &found->second;
}

// These tests work on single bytes and know ASCII only, so a byte of a multi-byte character ends
// an identifier just as a space does.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_start_byte(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_identifier_byte(char c) { return is_start_byte(c) || (c >= '0' && c <= '9'); }

}  // namespace

// Matches anywhere in the type, so "MATERIALIZED VIEW" is a view. The view test comes first and
// wins when a type holds both kinds of word; an empty type falls through to table.
TableObjectKind table_object_kind(std::string_view table_type) {
  const std::string upper = core::ascii_upper(core::trim_unicode_white_space(table_type));
  if (upper.find("VIEW") != std::string::npos) return TableObjectKind::kView;
  for (const std::string_view word : {"PROCEDURE", "FUNCTION", "ROUTINE"}) {
    if (upper.find(word) != std::string::npos) return TableObjectKind::kRoutine;
  }
  return TableObjectKind::kTable;
}

std::vector<const db::ColumnInfo*> select_document_columns(const std::vector<db::ColumnInfo>& columns,
                                                           const std::vector<db::ForeignKeyInfo>& foreign_keys,
                                                           const std::optional<TableEnrichment>& enrichment) {
  // Columns of a composite foreign key are entered one by one, so each of them earns the
  // foreign-key score.
  std::set<std::string, std::less<>> key_columns;
  for (const auto& key : foreign_keys) key_columns.insert(key.columns.begin(), key.columns.end());
  std::vector<std::pair<int, const db::ColumnInfo*>> scored;
  for (const auto& column : columns) {
    int score = 0;
    if (column.is_primary_key) score += 100;
    if (key_columns.contains(column.name)) score += 80;
    if (enrichment && !enrichment->columns.empty()) {
      if (const ColumnEnrichment* note = note_for(enrichment, column.name)) {
        if (!core::is_blank(note->description)) score += 50;
        if (!note->aliases.empty()) score += 30;
        if (!core::is_blank(note->role) || !note->concepts.empty()) score += 40;
      }
    }
    // Two points can't lift a column into a higher band; they only put names of up to 32 bytes
    // ahead of longer ones with otherwise equal scores.
    if (column.name.size() <= 32) score += 2;
    scored.emplace_back(score, &column);
  }
  // The name breaks ties, so the order doesn't depend on how the catalog listed the columns unless
  // two share both score and name.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second->name < b.second->name;
  });
  std::vector<const db::ColumnInfo*> chosen;
  std::set<std::string_view> taken;
  bool strong_seen = false;
  for (const auto& [score, column] : scored) {
    if (chosen.size() >= kMaxDocumentColumns) break;
    // Of several columns with one name the best scored is kept, since it comes first in the sorted
    // list.
    if (taken.contains(column->name)) continue;
    bool take = false;
    // Besides keys, a column with both a description and aliases gets here: 50 + 30 = 80. It then
    // shuts out plain columns as a key does.
    if (score >= 80) {
      take = true;
      strong_seen = true;
    } else if (score >= 30) {
      take = true;
    } else if (!(strong_seen && score < 10)) {
      // Plain columns score 0 or 2, so one strong column excludes them all. Without one, they fill
      // up to 12 places counting those already taken: three columns with only aliases (32 each)
      // leave room for nine plain ones.
      take = chosen.size() < kMaxPlainColumns;
    }
    if (!take) continue;
    taken.insert(column->name);
    chosen.push_back(column);
  }
  return chosen;
}

// Joins the parts with single spaces, for example "customer_id reference buyer client" from a
// role, a description and an alias. Without a note only the name and the key mark remain.
std::string document_column_line(const db::ColumnInfo& column, const ColumnEnrichment* note) {
  std::vector<std::string> parts{column.name};
  if (column.is_primary_key) parts.emplace_back("PK");
  if (note != nullptr) {
    if (!core::is_blank(note->role)) parts.emplace_back(core::trim_unicode_white_space(note->role));
    if (!core::is_blank(note->description)) parts.emplace_back(core::trim_unicode_white_space(note->description));
    std::vector<std::string_view> words;
    for (const auto& alias : note->aliases) words.push_back(alias);
    for (const auto& concept_word : note->concepts) words.push_back(concept_word);
    // Aliases and concepts share six places, aliases first, so six aliases leave no room for
    // concepts. A blank word is skipped but still uses up its place; the four aggregation places
    // below work the same way.
    for (std::size_t i = 0; i < words.size() && i < 6; ++i) {
      if (!core::is_blank(words[i])) parts.emplace_back(core::trim_unicode_white_space(words[i]));
    }
    for (std::size_t i = 0; i < note->aggregations.size() && i < 4; ++i) {
      if (!core::is_blank(note->aggregations[i])) parts.emplace_back(core::trim_unicode_white_space(note->aggregations[i]));
    }
  }
  std::string line;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += parts[i];
  }
  return line;
}

// A section without content is left out together with its heading. The finished text has no
// trailing newline, and the same arguments give the same text, which matters because stored
// documents are compared for equality to detect a changed table.
std::string build_table_document(const std::string& name, const std::string& table_type,
                                 const std::vector<db::ColumnInfo>& columns,
                                 const std::vector<db::ForeignKeyInfo>& foreign_keys,
                                 const std::optional<TableEnrichment>& enrichment,
                                 const std::vector<std::string>* rules, const std::optional<std::string>& definition) {
  std::vector<std::string> lines;
  const TableObjectKind kind = table_object_kind(table_type);
  lines.push_back(std::string("Object: ") +
                  (kind == TableObjectKind::kView ? "View" : kind == TableObjectKind::kRoutine ? "Routine" : "Table"));
  lines.push_back("Name:\n" + name);
  if (definition && !core::is_blank(*definition)) {
    lines.push_back("Definition:\n" + std::string(core::first_characters(core::trim_unicode_white_space(*definition), kDefinitionChars)));
  }
  if (enrichment) {
    if (!core::is_blank(enrichment->description)) lines.push_back("Description:\n" + std::string(core::trim_unicode_white_space(enrichment->description)));
    if (!core::is_blank(enrichment->entity_kind)) lines.push_back("Entity:\n" + std::string(core::trim_unicode_white_space(enrichment->entity_kind)));
    push_list_section(lines, "Aliases", enrichment->aliases);
    push_list_section(lines, "Keywords", enrichment->keywords);
    push_list_section(lines, "Concepts", enrichment->concepts);
  } else {
    // Without enrichment the table name is the only source of keywords. An enrichment whose
    // keyword list is empty does not bring this fallback back.
    std::vector<std::string> keywords = name_keywords(name);
    if (!keywords.empty()) {
      lines.emplace_back("Keywords:");
      for (auto& word : keywords) lines.push_back(std::move(word));
    }
  }
  const std::vector<const db::ColumnInfo*> chosen = select_document_columns(columns, foreign_keys, enrichment);
  if (!chosen.empty()) {
    lines.emplace_back("Columns:");
    for (const auto* column : chosen) lines.push_back(document_column_line(*column, note_for(enrichment, column->name)));
  }
  if (!foreign_keys.empty()) {
    lines.emplace_back("Relationships:");
    // The set lists each referenced table once, in byte order, even when several keys lead to it.
    // The lines after it keep one arrow per key, a composite key written as "a,b -> orders".
    std::set<std::string> referenced;
    for (const auto& key : foreign_keys) referenced.insert(key.referenced_table);
    for (const auto& table : referenced) lines.push_back(table);
    for (const auto& key : foreign_keys) {
      std::string from;
      for (std::size_t i = 0; i < key.columns.size(); ++i) {
        if (i > 0) from.push_back(',');
        from += key.columns[i];
      }
      lines.push_back(from + " -> " + key.referenced_table);
    }
  }
  if (enrichment && !enrichment->relations.empty()) {
    lines.emplace_back("Relation meanings:");
    for (const auto& relation : enrichment->relations) {
      if (relation.from_column.empty()) continue;
      // An empty meaning becomes "RELATED", so a relation reads, for example, "customer_id
      // -RELATED-> customers.id".
      lines.push_back(relation.from_column + " -" + (relation.meaning.empty() ? "RELATED" : relation.meaning) + "-> " +
                      relation.to_table + "." + relation.to_column);
    }
  }
  if (rules != nullptr) push_list_section(lines, "Business rules", *rules);
  std::string document;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) document.push_back('\n');
    document += lines[i];
  }
  return document;
}

std::string build_entry_document(const TableIndexEntry& entry, const std::vector<std::string>* rules) {
  return build_table_document(entry.name, entry.table_type, entry.columns, entry.foreign_keys, entry.enrichment, rules,
                              std::nullopt);
}

std::vector<ParsedRule> parse_business_rules_text(std::string_view text) {
  // Drops the carriage return of each CRLF pair so that lines can be cut at '\n' alone; a lone
  // carriage return stays in the text. The line views collected below point into this string, so
  // it must not change until the last rule is closed.
  std::string normalized;
  normalized.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalized.push_back(text[i]);
  }
  std::vector<ParsedRule> rules;
  if (core::is_blank(normalized)) return rules;
  std::string title;
  std::vector<std::string_view> current;
  // Copies the collected lines into a rule. Nothing is collected yet when the text opens with a
  // heading, and blank text before the first heading yields no rule; a heading without any text
  // under it still does.
  auto close_rule = [&] {
    if (current.empty()) return;
    std::string body;
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (i > 0) body.push_back('\n');
      body.append(current[i]);
    }
    // White space goes from the end only.
    std::size_t end = body.size();
    // Steps back one whole character at a time, so the cut never falls inside a multi-byte white
    // space character. Leading white space stays, which keeps the indentation of the first line.
    while (end > 0) {
      const std::size_t start = end - core::last_characters(std::string_view(body).substr(0, end), 1).size();
      if (core::white_space_length_at(body, start) == 0) break;
      end = start;
    }
    body.resize(end);
    if (!title.empty() || !core::is_blank(body)) rules.push_back(ParsedRule{title, body});
  };
  const std::string_view all(normalized);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = all.find('\n', start);
    const std::string_view line = all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The marks must be the first two bytes of the line; an indented heading is ordinary text. A
    // third mark ends up in the title: "### Tax" gives "# Tax".
    if (line.size() >= 2 && line.substr(0, 2) == "##") {
      close_rule();
      title = std::string(core::trim_unicode_white_space(line.substr(2)));
      current = {line};
    } else {
      current.push_back(line);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The last rule has no heading after it to close it, so it is closed here.
  close_rule();
  return rules;
}

// Scans for two identifiers joined by one dot. The set removes repeats and supplies the order, so
// a rule that names a table twice refers to it once.
std::vector<std::string> rule_table_refs(std::string_view text) {
  std::set<std::string> found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_start_byte(text[pos])) {
      ++pos;
      continue;
    }
    const std::size_t first_start = pos;
    while (pos < text.size() && is_identifier_byte(text[pos])) ++pos;
    const std::size_t first_end = pos;
    if (pos + 1 < text.size() && text[pos] == '.' && is_start_byte(text[pos + 1])) {
      const std::size_t second_start = pos + 1;
      pos = second_start;
      while (pos < text.size() && is_identifier_byte(text[pos])) ++pos;
      // Rejects a pair that starts in the middle of a longer token. In "a.b.c.d" only "a.b" is
      // kept, because "c" follows a dot, and in "9x.y" the "x" follows a digit.
      const bool clean_start = first_start == 0 || !(is_identifier_byte(text[first_start - 1]) ||
                                                     text[first_start - 1] == '.');
      if (clean_start) {
        found.insert(std::string(text.substr(first_start, first_end - first_start)) + "." +
                     std::string(text.substr(second_start, pos - second_start)));
      }
      continue;
    }
    // Resume after the byte that ended the identifier.
    pos = first_end < text.size() ? first_end + 1 : first_end;
  }
  return {found.begin(), found.end()};
}

// A rule that names two tables is filed under both, each with its own copy of the body. The body
// includes the heading, so a table named only there counts too. Keys keep the spelling of the
// rule, case included.
RulesMap rules_by_table(std::string_view text) {
  RulesMap map;
  for (const ParsedRule& rule : parse_business_rules_text(text)) {
    for (const std::string& ref : rule_table_refs(rule.body)) map[ref].push_back(rule.body);
  }
  return map;
}

}  // namespace quorvel::schema_index
