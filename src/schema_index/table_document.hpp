#pragma once
// The text document of a table entry (what is embedded and what retrieval
// compares questions with), and the business-rules text operations that
// feed it: cutting the rules text into rules, finding the tables a rule
// names, and grouping rules by table. Pure functions.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/model/catalog.hpp"
#include "schema_index/knowledge_records.hpp"

namespace quorvel::schema_index {

struct TableIndexEntry;

enum class TableObjectKind { kTable, kView, kRoutine };

// Upper-cased type containing "VIEW" is a view; else "PROCEDURE", "FUNCTION"
// or "ROUTINE" a routine; anything else a table.
TableObjectKind table_object_kind(std::string_view table_type);

struct ParsedRule {
  std::string title{};
  std::string body{};  // the whole rule, heading line included
  bool operator==(const ParsedRule&) const = default;
};

// Rule bodies by the dotted table reference they spell ("sales.orders").
using RulesMap = std::map<std::string, std::vector<std::string>>;

std::string build_table_document(const std::string& name, const std::string& table_type,
                                 const std::vector<db::ColumnInfo>& columns,
                                 const std::vector<db::ForeignKeyInfo>& foreign_keys,
                                 const std::optional<TableEnrichment>& enrichment,
                                 const std::vector<std::string>* rules, const std::optional<std::string>& definition);

// The document of an entry with its rules; never has a Definition section.
std::string build_entry_document(const TableIndexEntry& entry, const std::vector<std::string>* rules);

// The columns a document lists, in its order: keys, foreign-key and enriched
// columns first; plain columns only when none of those exist (at most 12);
// at most 48 in all.
std::vector<const db::ColumnInfo*> select_document_columns(const std::vector<db::ColumnInfo>& columns,
                                                           const std::vector<db::ForeignKeyInfo>& foreign_keys,
                                                           const std::optional<TableEnrichment>& enrichment);

std::string document_column_line(const db::ColumnInfo& column, const ColumnEnrichment* note);

// Lines beginning "##" head the rules; text before the first heading is a
// rule with an empty title.
std::vector<ParsedRule> parse_business_rules_text(std::string_view text);

// The distinct "a.b" references of `text`, sorted by bytes.
std::vector<std::string> rule_table_refs(std::string_view text);

RulesMap rules_by_table(std::string_view text);

}  // namespace quorvel::schema_index
