/*
 * Renders the selected tables, their known data gaps and the fitting business rules and notes as
 * one text. The selection is walked twice: first to learn which schemas occur, then to write the
 * tables, because whether names carry a schema must be settled before the first table is written.
 * That choice is handed to the table helpers so that labels and foreign key targets agree.
 * Position in the selection matters: early tables get a full column block, later ones a single
 * line unless they are asked for in full.
 */
#include "ai/retrieval/retrieval_text.hpp"
#include "ai/retrieval/schema_context.hpp"

#include <algorithm>
#include <set>

#include "ai/retrieval/context_rules.hpp"
#include "ai/retrieval/profile_lines.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::SchemaRagIndex;
using schema_index::TableIndexEntry;

// The search resumes behind the inserted text, so a replacement is not itself replaced. The
// pattern must not be empty: it would match at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string stripped_description(const TableIndexEntry& entry) {
  if (!entry.enrichment) return {};
  return std::string(core::trim_unicode_white_space(entry.enrichment->description));
}

// Picks the columns a shortened block must still show: those needed to join, to filter by time, to
// add up, or already explained by a note or a list of known values. The result is only a
// membership filter, so a noted name that the table lacks adds no line.
std::set<std::string> important_columns(const TableIndexEntry& entry) {
  std::set<std::string> keep;
  for (const db::ForeignKeyInfo& fk : entry.foreign_keys) keep.insert(fk.columns.begin(), fk.columns.end());
  for (const db::ColumnInfo& column : entry.columns) {
    const std::string type = core::unicode_lower(column.data_type);
    // Substring tests catch the variants, such as "datetime" and "timestamptz".
    if (column.is_primary_key || type.find("date") != std::string::npos || type.find("time") != std::string::npos) {
      keep.insert(column.name);
    }
  }
  for (const std::string& amount : amount_columns(entry)) keep.insert(amount);
  if (entry.enrichment) {
    for (const auto& [name, note] : entry.enrichment->columns) keep.insert(name);
  }
  if (entry.profile) {
    for (const auto& profiled : entry.profile->columns) {
      if (profiled.domain && !profiled.domain->values.empty()) keep.insert(profiled.column);
    }
  }
  return keep;
}

std::string full_block(const TableIndexEntry& entry, bool qualified) {
  std::string title = table_label(entry, qualified);
  const std::string description = stripped_description(entry);
  if (!description.empty()) title += " — " + description;
  std::vector<std::string> block;
  if (entry.columns.empty()) {
    block.push_back(title + "()");
  } else {
    // No value means that every column passes. The filter stays off when a wide table has no
    // important column, since an empty set would hide them all.
    std::optional<std::set<std::string>> keep;
    if (entry.columns.size() > kWideTableColumns) {
      std::set<std::string> important = important_columns(entry);
      if (!important.empty()) keep = std::move(important);
    }
    block.push_back(title + "(");
    std::size_t shown = 0;
    std::size_t payload = 0;
    for (const db::ColumnInfo& column : entry.columns) {
      if (keep && !keep->contains(column.name)) continue;
      // A primary key is listed whatever its type, because joins and lookups need it. Payload
      // columns are counted here only if they passed the filter.
      if (!column.is_primary_key && is_payload_type(column.data_type)) {
        ++payload;
        continue;
      }
      std::string line = "  " + column.name + ":" + short_type_name(column.data_type);
      if (column.is_primary_key) line += " PK";
      if (const auto note = fk_target_note(entry, column.name, qualified)) line += *note;
      block.push_back(std::move(line));
      ++shown;
    }
    // With 60 columns, 14 kept and 2 of those payload, 12 are shown and this line reports 60 - 12
    // - 2 = 46. Payload columns that the filter dropped are part of the 46, so no column is
    // counted twice. Without a filter the difference is zero.
    if (keep && entry.columns.size() > shown + payload) {
      block.push_back("  # +" + std::to_string(entry.columns.size() - shown - payload) +
                      " more columns — describe_table lists them if the question needs one");
    }
    if (payload > 0) {
      block.push_back("  # +" + std::to_string(payload) +
                      " large payload columns (documents, files, binary) not listed — describe_table shows them");
    }
    block.push_back(")");
  }
  for (std::string& line : column_profile_lines(entry)) block.push_back(std::move(line));
  return join_texts(block, "\n");
}

// Gives one line such as "- orders — customer orders (12 columns; PK id; joins customer_id ->
// customers.id)". The column count covers the whole table, so the reader can tell how much is left
// out. Missing parts are dropped together with their separators.
std::string reach_entry(const TableIndexEntry& entry, bool qualified) {
  std::string line = "- " + table_label(entry, qualified);
  const std::string description = stripped_description(entry);
  if (!description.empty()) line += " — " + description;
  std::vector<std::string> parts{std::to_string(entry.columns.size()) + " columns"};
  std::vector<std::string> keys;
  std::vector<std::string> joins;
  for (const db::ColumnInfo& column : entry.columns) {
    if (column.is_primary_key) keys.push_back(column.name);
    if (auto note = fk_join_note(entry, column.name, qualified)) joins.push_back(std::move(*note));
  }
  if (!keys.empty()) parts.push_back("PK " + join_texts(keys, ", "));
  if (!joins.empty()) parts.push_back("joins " + join_texts(joins, "; "));
  return line + " (" + join_texts(parts, "; ") + ")";
}

// Coverage warnings state exact numbers of missing rows, which a sample or outdated counts could
// not support.
bool profile_is_exact(const TableIndexEntry& entry) {
  return entry.profile && !entry.profile->sampled && !entry.profile->counts_stale;
}

// Compares the distinct values of a foreign key column with the row count of the table it points
// to. If orders.customer_id has 80 distinct values and customers has 100 rows, 20 customers have
// no order. Both tables must be in the selection and have exact profiles. Keys of several columns
// are skipped, because the distinct count used here belongs to a single column.
std::vector<std::string> coverage_lines(const std::vector<const TableIndexEntry*>& found) {
  std::vector<std::string> lines;
  for (const TableIndexEntry* t : found) {
    if (!profile_is_exact(*t)) continue;
    for (const db::ForeignKeyInfo& fk : t->foreign_keys) {
      if (fk.columns.size() != 1) continue;
      const auto profiled = std::find_if(t->profile->columns.begin(), t->profile->columns.end(), [&](const auto& c) {
        return core::equals_ignoring_ascii_case(c.column, fk.columns.front());
      });
      if (profiled == t->profile->columns.end() || !profiled->distinct_count) continue;
      const std::uint64_t d = *profiled->distinct_count;
      // A foreign key without a referenced schema matches on the table name alone, and the first
      // match in selection order is taken.
      const auto r = std::find_if(found.begin(), found.end(), [&](const TableIndexEntry* candidate) {
        return core::equals_ignoring_ascii_case(candidate->name, fk.referenced_table) &&
               (fk.referenced_schema.empty() || core::equals_ignoring_ascii_case(candidate->schema, fk.referenced_schema));
      });
      if (r == found.end()) continue;
      if (!profile_is_exact(**r) || !(*r)->profile->row_count) continue;
      const std::uint64_t n = *(*r)->profile->row_count;
      // Equal counts leave nothing to warn about, and the test also keeps the unsigned subtraction
      // below from wrapping.
      if (n <= d) continue;
      const std::string tk = t->schema + "." + t->name;
      const std::string rk = (*r)->schema + "." + (*r)->name;
      lines.push_back("# coverage: " + tk + " names " + std::to_string(d) + " of the " + std::to_string(n) +
                      " rows in " + rk + ": " + std::to_string(n - d) + " have no " + tk +
                      " record at all. For those an aggregate over " + tk +
                      " is unknown, not zero — an inner join drops them silently, so decide which of the two the "
                      "question is about and say which you chose.");
    }
  }
  return lines;
}

bool differs_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return !core::equals_ignoring_ascii_case(a, b);
}

}  // namespace

// Names are compared exactly, in lower case; a type not listed takes the PostgreSQL label, in step
// with the "public" fallback of default_schema_of.
std::string_view dialect_label(std::string_view db_type) {
  if (db_type == "mysql") return "MySQL";
  if (db_type == "mariadb") return "MariaDB";
  if (db_type == "mssql" || db_type == "sqlserver") return "SQL Server";
  if (db_type == "oracle") return "Oracle";
  if (db_type == "sqlite") return "SQLite";
  return "PostgreSQL";
}

std::string default_schema_of(const SchemaRagIndex& index) {
  const std::string_view t = index.db_type;
  // MySQL and MariaDB treat schema and database as the same thing, so the database name serves as
  // the default schema; Oracle is handled the same way here.
  if (t == "mysql" || t == "mariadb" || t == "oracle") return index.database;
  if (t == "mssql" || t == "sqlserver") return "dbo";
  if (t == "sqlite") return "main";
  return "public";
}

std::string table_label(const TableIndexEntry& entry, bool qualified) {
  return qualified ? entry.schema + "." + entry.name : entry.name;
}

// Shortens a type in steps whose order matters: long names first, then the unsigned mark, then the
// length, then the aliases, which match only once the length is gone. "character varying(20)"
// becomes "varchar(20)" and then "varchar"; "int(10) unsigned" becomes "int(10)", "int" and
// finally "uint".
std::string short_type_name(std::string_view data_type) {
  std::string t = core::unicode_lower(core::trim_unicode_white_space(data_type));
  if (t.empty()) return "unknown";
  // The first matching prefix wins, so "character varying" must stand before "character";
  // otherwise it would turn into "char varying".
  static constexpr std::pair<std::string_view, std::string_view> kLongForms[] = {
      {"timestamp without time zone", "timestamp"}, {"timestamp with time zone", "timestamptz"},
      {"time without time zone", "time"},           {"time with time zone", "timetz"},
      {"double precision", "float8"},               {"character varying", "varchar"},
      {"character", "char"}};
  for (const auto& [long_form, short_form] : kLongForms) {
    if (t.starts_with(long_form)) {
      t = std::string(short_form) + t.substr(long_form.size());
      break;
    }
  }
  // Noted before the word is removed, since the result depends on it at the end.
  const bool is_unsigned = t.find("unsigned") != std::string::npos;
  replace_all(t, " unsigned", "");
  replace_all(t, "unsigned ", "");
  // Leaving here drops the value list and also keeps a listed value containing "unsigned" from
  // adding a suffix.
  if (t.starts_with("enum(")) return "enum";
  if (t.starts_with("set(")) return "set";
  // Decimal types keep their precision and scale, so "numeric(10,2)" stays whole while
  // "varchar(20)" loses its length.
  if (!t.starts_with("decimal") && !t.starts_with("numeric") && !t.starts_with("number")) {
    const std::size_t paren = t.find('(');
    if (paren != std::string::npos) t.resize(paren);
  }
  if (t == "int4" || t == "integer") t = "int";
  else if (t == "int8") t = "bigint";
  else if (t == "real") t = "float4";
  else if (t == "smallint") t = "int2";
  else if (t == "boolean") t = "bool";
  else if (t == "tinyint" && is_unsigned) return "uint8";
  // The integer names take a leading u, so "smallint unsigned" ends as "uint2"; other types get a
  // trailing mark, as in "decimal(10,2) u". An unsigned tinyint has already returned as "uint8".
  if (is_unsigned && !t.starts_with('u')) {
    if (t == "int" || t == "int2" || t == "bigint" || t == "mediumint") return "u" + t;
    return t + " u";
  }
  return t;
}

// The substring test covers forms such as "longblob" and "nclob", and the prefixes allow for a
// length, as in "varbinary(max)". Plain "text" is not payload and stays listed.
bool is_payload_type(std::string_view data_type) {
  const std::string t = core::unicode_lower(data_type);
  if (t.find("blob") != std::string::npos || t.find("clob") != std::string::npos) return true;
  if (t == "xml" || t == "bytea" || t == "image") return true;
  for (const std::string_view prefix : {"binary", "varbinary", "longtext", "mediumtext", "geometry"}) {
    if (t.starts_with(prefix)) return true;
  }
  return false;
}

// Only single-column keys qualify, because one column of a composite key does not make the join by
// itself. The note starts with a space so that callers can append it directly, as in " ->
// sales.customers.id". When qualified, an empty referenced schema is read as the schema of the
// owning table.
std::optional<std::string> fk_target_note(const TableIndexEntry& entry, std::string_view column, bool qualified) {
  const auto fk = std::find_if(entry.foreign_keys.begin(), entry.foreign_keys.end(), [&](const auto& key) {
    return key.columns.size() == 1 && key.columns.front() == column;
  });
  if (fk == entry.foreign_keys.end() || fk->referenced_columns.empty()) return std::nullopt;
  std::string target = fk->referenced_table;
  if (qualified) target = (fk->referenced_schema.empty() ? entry.schema : fk->referenced_schema) + "." + target;
  return " -> " + target + "." + fk->referenced_columns.front();
}

std::optional<std::string> fk_join_note(const TableIndexEntry& entry, std::string_view column, bool qualified) {
  auto note = fk_target_note(entry, column, qualified);
  if (!note) return std::nullopt;
  return std::string(column) + *note;
}

std::string render_schema_context(const SchemaRagIndex& index, const std::vector<std::string>& selection,
                                  const schema_index::BusinessRulesStore* rules, std::string_view question,
                                  const TableKeySet& full_block_tables) {
  const std::string_view label = dialect_label(index.db_type);
  std::set<std::string> schemas;
  std::vector<const TableIndexEntry*> found;
  // Keys that the index does not hold are passed over. The collected pointers refer into the
  // index, which must outlive this call.
  for (const std::string& key : selection) {
    const auto entry = index.tables.find(key);
    if (entry == index.tables.end()) continue;
    schemas.insert(entry->second.schema);
    found.push_back(&entry->second);
  }
  const std::string default_schema = default_schema_of(index);
  // Bare names are used only while every table found is in the default schema. On PostgreSQL a
  // selection from "public" alone stays bare, while one from "sales" alone, or from both, is
  // qualified. With no table found the names count as unqualified and the plain header is used.
  const bool qualified =
      schemas.size() >= 2 || (schemas.size() == 1 && differs_ignoring_ascii_case(*schemas.begin(), default_schema));
  std::vector<std::string> lines;
  if (!qualified && schemas.size() == 1) {
    const std::string& schema = *schemas.begin();
    lines.push_back("Schema (" + std::string(label) + ", database " + index.database + ", schema " + schema +
                    " — write tables as " + schema + ".<table>):");
  } else {
    lines.push_back("Schema (" + std::string(label) + ", " + index.database + "):");
  }
  lines.emplace_back();
  // Short entries are held back so that they form one group under a single heading, even when a
  // table asked for in full comes after them.
  std::vector<std::string> reach;
  for (std::size_t i = 0; i < selection.size(); ++i) {
    const auto entry = index.tables.find(selection[i]);
    if (entry == index.tables.end()) continue;
    if (i < kFullBlockPositions || full_block_tables.contains(selection[i])) {
      lines.push_back(full_block(entry->second, qualified));
      lines.emplace_back();
    } else {
      reach.push_back(reach_entry(entry->second, qualified));
    }
  }
  if (!reach.empty()) {
    lines.push_back(
        "Also in reach (name, meaning and keys only — call describe_table before using any other column of these):");
    for (std::string& entry : reach) lines.push_back(std::move(entry));
    lines.emplace_back();
  }
  // Covers the short entries as well as the full blocks, since a join can involve either.
  const std::vector<std::string> warnings = coverage_lines(found);
  if (!warnings.empty()) {
    lines.emplace_back();
    lines.insert(lines.end(), warnings.begin(), warnings.end());
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  // A null store leaves out both the rules and the notes. They are added after trailing blank
  // lines have been removed, so one empty line sets each section off.
  if (rules != nullptr) {
    const std::vector<schema_index::ParsedRule> chosen = select_context_rules(rules->text, selection, question);
    if (!chosen.empty()) {
      std::string section = "## Business rules\n";
      for (std::size_t i = 0; i < chosen.size(); ++i) {
        if (i > 0) section += "\n";
        // The body's own newline and the separator together leave a blank line between rules: "A"
        // and "B" give "A", an empty line, then "B".
        section += chosen[i].body + "\n";
      }
      lines.emplace_back();
      lines.push_back(std::move(section));
    }
    if (!rules->suggestions.empty()) {
      const auto notes = select_learned_notes(rules->suggestions, selection, question);
      if (!notes.empty()) {
        std::string section =
            "## Learned notes (unverified)\nThe agent learned these earlier; the user has not confirmed them. Use "
            "them as hints and check them against the data — approved business rules win over them.\n";
        for (const schema_index::MemorySuggestion& note : notes) {
          std::string body = note.body;
          // Line breaks in the body become spaces so that it stays within its bullet.
          std::replace(body.begin(), body.end(), '\n', ' ');
          section += "- " + note.title + ": " + std::string(core::trim_unicode_white_space(body)) + "\n";
        }
        lines.emplace_back();
        lines.push_back(std::move(section));
      }
    }
  }
  // The empty entries pushed along the way become the blank lines between sections here.
  return join_texts(lines, "\n");
}

}  // namespace quorvel::ai::retrieval
