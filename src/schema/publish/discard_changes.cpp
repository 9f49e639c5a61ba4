/*
 * Builds the SQL that takes chosen live objects back to their stored form; nothing here runs it.
 * pair_snapshot_tables sorts the objects into live-only, stored-only and common ones,
 * table_diff_matches keeps the requested ones, and each kept object becomes a drop, a recreate or
 * a revert. The last two take text from the stored snapshot, so they check it before any statement
 * is built from it. check_single_statements is a separate pass over a finished list, which the
 * caller has to make.
 */
#include "schema/publish/discard_changes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/ddl/alter_columns.hpp"
#include "db/ddl/create_table.hpp"
#include "db/ddl/index_foreign_key_statements.hpp"
#include "db/ddl/object_statements.hpp"
#include "db/sql/engine_reading.hpp"
#include "db/sql/sql_split.hpp"
#include "db/sql/statement_frame.hpp"
#include "schema/diff/diff_rules.hpp"
#include "sql_lex/sql_lexer.hpp"
#include "schema/diff/table_comparison.hpp"

namespace quorvel::schema {
namespace {

using Statements = std::vector<std::string>;

// A stored type or default that could end the statement it is placed in, or
// hide the rest of it: any ";", "--" or "/*", or a string, quoted name or
// comment that `engine` reads as left open.
bool unsafe_text(std::string_view text, db::EngineKind engine) {
  // A plain text search, made before any lexing, so these marks are refused even inside a literal:
  // a default of 'a;b' fails although it is a valid string.
  if (text.find(';') != std::string_view::npos || text.find("--") != std::string_view::npos ||
      text.find("/*") != std::string_view::npos) {
    return true;
  }
  // The lexer finds what the search cannot: a quote left open under this engine's quoting rules,
  // or a line comment opened by something other than "--".
  sql_lex::SqlLexer lexer(text, db::engine_reading(engine));
  sql_lex::SqlToken token;
  while (lexer.next(token)) {
    if (token.unterminated || token.kind == sql_lex::TokenKind::kLineComment) return true;
  }
  return false;
}

// Called before a CREATE or ALTER is built from stored columns. It throws at the first offending
// column, so no statement is returned for a snapshot that fails; a column without a default has
// only its type checked.
void check_stored_columns(const SchemaSnapshotTable& table, db::EngineKind engine) {
  for (const db::ColumnInfo& column : table.columns) {
    if (unsafe_text(column.data_type, engine) ||
        (column.default_value && unsafe_text(*column.default_value, engine))) {
      throw core::AppError::store(fmt::format(
          "El snapshot guardado no se puede ejecutar: el tipo o el valor por defecto de la columna {} de la tabla {} "
          "contiene ';', '--', '/*' o comillas sin cerrar",
          column.name, qualified_table_name(table)));
    }
  }
}

// Every engine captures a view or routine as its CREATE statement; a stored
// definition that starts otherwise was edited by hand and is not run.
const std::string& checked_stored_definition(const SchemaSnapshotTable& table, db::EngineKind engine) {
  // The static empty string gives an absent definition something to refer to. Otherwise the
  // returned reference points into `table` and is valid only as long as that table is.
  static const std::string kNone;
  const std::string& definition = table.definition ? *table.definition : kNone;
  // A blank definition passes the check and is returned as it is; revert then reads it as having
  // nothing to restore.
  if (!core::trim_unicode_white_space(definition).empty() &&
      db::statement_first_keyword(definition, engine) != "CREATE") {
    throw core::AppError::store(
        fmt::format("El snapshot guardado no se puede ejecutar: la definición de {} no empieza por CREATE",
                    qualified_table_name(table)));
  }
  return definition;
}

void append(Statements& out, Statements more) {
  for (std::string& statement : more) out.push_back(std::move(statement));
}

// For an object the live database lacks. The last argument of the definition builder is false here
// and true in revert, where the object already exists.
Statements recreate(db::DbType engine, const SchemaSnapshotTable& stored) {
  const db::EngineKind kind = db::engine_kind_of_type(engine);
  if (object_class_of(stored.table_type) != ObjectClass::kTable) {
    return db::ddl::build_apply_definition_statements(kind, stored.schema, stored.name, stored.table_type,
                                                      checked_stored_definition(stored, kind), false);
  }
  check_stored_columns(stored, kind);
  return {db::ddl::build_create_table_from_snapshot(engine, stored.schema, stored.name, stored.columns)};
}

// Live is the starting point and stored the target, the opposite direction to a publish. Every
// "before" argument below must therefore come from `live` and every "after" from `stored`;
// swapped, the statements would move the database away from the snapshot.
Statements revert(db::DbType engine, const SchemaSnapshotTable& stored, const SchemaSnapshotTable& live,
                  const PrimaryKeyNameReader& read_primary_key_name) {
  const db::ddl::DdlDialect dialect = db::engine_kind_of_type(engine);
  if (object_class_of(live.table_type) != ObjectClass::kTable) {
    const std::string& definition = checked_stored_definition(stored, dialect);
    const std::string current = live.definition.value_or("");
    // Definitions are compared after normalizing, so a view that differs only in what normalizing
    // removes gets no statement. A live definition that is absent counts as empty text.
    if (core::trim_unicode_white_space(definition).empty() ||
        normalize_definition_text(definition) == normalize_definition_text(current)) {
      return {};
    }
    return db::ddl::build_apply_definition_statements(dialect, live.schema, live.name, stored.table_type, definition,
                                                      true);
  }
  check_stored_columns(stored, dialect);
  // Seen from the live side, the stored columns are the target: a column
  // renamed in the database is paired with its stored name and renamed back.
  const std::vector<db::ddl::ColumnDefinition> before = stored_column_definitions(live.columns);
  const std::vector<db::ddl::ColumnDefinition> after =
      live_column_definitions(stored.columns, detect_column_renames(live.columns, stored.columns));
  // The statements run on the live table, whose key may carry any name: one
  // dropped under a name it does not have would stay, and the stored key
  // could not be added after it.
  const std::optional<std::string> key_name = db::ddl::drops_primary_key_by_name(dialect, before, after)
                                                  ? read_primary_key_name(live.schema, live.name)
                                                  : std::nullopt;
  // Column changes come first, because a stored index or foreign key may need a column that this
  // ALTER adds back or renames. `key_name` is empty both when no key is dropped by name and when
  // the reader finds none.
  Statements statements =
      db::ddl::build_alter_table_from_catalog(engine, live.schema, live.name, before, after, key_name);
  append(statements, db::ddl::build_index_and_foreign_key_changes(
                         dialect, live.schema, live.name, foreign_key_definitions_of(live.foreign_keys),
                         foreign_key_definitions_of(stored.foreign_keys), index_definitions_of(live.indexes),
                         index_definitions_of(stored.indexes)));
  return statements;
}

}  // namespace

// "public.Orders" is matched by "PUBLIC.orders" and by "orders". Only the first dot splits, so
// "a.b.c" is matched by "b.c" but not by "c". A name without a dot matches only as a whole, and an
// empty request matches nothing.
bool table_diff_matches(const std::string& qualified_name, const std::vector<std::string>& requested) {
  const std::string lowered = core::unicode_lower(qualified_name);
  const std::size_t dot = lowered.find('.');
  return std::any_of(requested.begin(), requested.end(), [&](const std::string& name) {
    const std::string wanted = core::unicode_lower(name);
    return lowered == wanted || (dot != std::string::npos && lowered.substr(dot + 1) == wanted);
  });
}

// The list is meant to run in the order built: drops, then recreated objects, then changed ones. A
// foreign key restored on a changed table can thus point to a table recreated earlier in the list.
std::vector<std::string> build_discard_statements(const std::vector<SchemaSnapshotTable>& stored,
                                                  const SchemaSnapshot& live,
                                                  const std::vector<std::string>& requested,
                                                  const PrimaryKeyNameReader& read_primary_key_name) {
  const TablePairing pairing = pair_snapshot_tables(stored, live.tables);
  const db::DbType engine = live.db_type;
  Statements statements;
  for (const SchemaSnapshotTable* table : pairing.added) {
    if (!table_diff_matches(qualified_table_name(*table), requested)) continue;
    statements.push_back(db::ddl::build_drop_object_statements(db::engine_kind_of_type(engine), table->schema,
                                                               table->name, table->table_type));
  }
  for (const SchemaSnapshotTable* table : pairing.removed) {
    if (table_diff_matches(qualified_table_name(*table), requested)) append(statements, recreate(engine, *table));
  }
  for (const auto& [stored_table, live_table] : pairing.common) {
    if (table_diff_matches(qualified_table_name(*live_table), requested)) {
      append(statements, revert(engine, *stored_table, *live_table, read_primary_key_name));
    }
  }
  return statements;
}

// Throws at the first bad entry. The message below says that nothing was discarded, which holds
// only if the caller checks the whole list before running its first statement.
void check_single_statements(const std::vector<std::string>& statements, std::optional<db::EngineKind> engine) {
  for (const std::string& statement : statements) {
    // An entry that is empty once its comments are stripped is a generator's refusal. "-- No se
    // puede" becomes an error reading "No se puede", with the marker cut off.
    if (db::strip_leading_comments(statement, engine).empty()) {
      const std::string_view sentence = core::trim_unicode_white_space(statement);
      throw core::AppError::store(std::string(sentence.starts_with("-- ") ? sentence.substr(3) : sentence));
    }
    // "DROP TABLE a; DROP TABLE b" splits into two and is refused. The message quotes the
    // statement cut by truncate_chars at 200, so a long definition does not flood it.
    if (db::split_sql_statements(statement, engine).size() != 1) {
      throw core::AppError::store(
          fmt::format("No se descartó nada: una sentencia generada no es una sola sentencia: {}",
                      db::truncate_chars(statement, 200)));
    }
  }
}

}  // namespace quorvel::schema
