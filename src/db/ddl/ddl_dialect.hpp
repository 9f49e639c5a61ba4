#pragma once
// The dialect-dependent pieces that generated DDL is assembled from: the
// qualified table name, string literals, refusal lines, foreign-key action
// clauses, the default clause and the text of one column. The
// pieces never validate, trim or case-fold a name and never translate a data
// type: what the user typed reaches the statement, quoted as the dialect
// quotes it. Identifier quoting itself lives in db/identifiers.hpp.

#include <optional>
#include <string>
#include <string_view>

#include "db/model/engine.hpp"
#include "db/model/engine_profile.hpp"
#include "db/ddl/table_edit.hpp"

namespace quorvel::db::ddl {

// The five SQL dialects the generators switch on; they follow the engine of
// the connection (MySQL and MariaDB are one dialect), so a connection's
// dialect is `db::engine_kind_of_type` of its engine type. The generators
// never see the server version.
using DdlDialect = db::EngineKind;

// Where a column's default text comes from, which decides how it is written.
enum class DefaultSource {
  // Typed in the table designer: keywords, numbers and the dialect's known
  // expressions are written as they are, any other text as a string literal.
  kDesigner,
  // Read back from the database's catalog (table descriptions, snapshots):
  // already an SQL expression of the engine ('x'::text, ((0)), nextval(...)),
  // so it is written unchanged. MySQL reports string defaults without their
  // quotes, so its catalog defaults follow the designer's rule.
  kCatalog,
  // Already an SQL expression in every dialect, MySQL's included: MariaDB's
  // catalog keeps string defaults quoted ('x') and functions called
  // (current_timestamp()), so they are written unchanged.
  kExpression,
};

// The source of the defaults a database of `engine` reports in its catalog:
// kExpression for MariaDB, kCatalog for the others.
DefaultSource catalog_default_source(db::DbType engine);

// `text` without blanks, tabs and line breaks at both ends.
std::string_view trim_sql_blanks(std::string_view text);

// The string literal of generated DDL (defaults, comments): the text between
// single quotes with every single quote doubled; MySQL and MariaDB double
// every backslash as well, since their default SQL mode reads it as an escape.
std::string ddl_string_literal(DdlDialect dialect, std::string_view text);

// The element a generator puts in a statement list for what the dialect
// cannot do: "-- " and the sentence, one comment line that runs nothing.
std::string refusal_line(std::string_view sentence);

// A name as it is written into a refusal sentence: carriage returns and line
// feeds become blanks, so the refusal stays one comment line.
std::string refusal_name(std::string_view name);

// The action a foreign-key clause names: the trimmed, upper-cased text when
// it is CASCADE, SET NULL or SET DEFAULT; none for no text, a blank one,
// RESTRICT, NO ACTION (the database's default, left implicit) and anything
// else.
std::optional<std::string> normalize_fk_action(const std::optional<std::string>& action);

// " ON DELETE <action>" then " ON UPDATE <action>", each only when its
// normalised action is present; empty when neither is.
std::string build_fk_action_clauses(const ForeignKeyDefinition& key);

// The table, view or routine `name` in `schema`, both quoted in the dialect's
// style and joined by a dot; both parts are written even when the schema is
// empty. SQLite: `db::qualify_sqlite_name` (the name alone for a blank schema).
std::string qualify_table_name(DdlDialect dialect, std::string_view schema, std::string_view name);

// "DEFAULT ..." for `default_value`, trimmed of blanks, tabs and line breaks;
// none when nothing is left. A designer default is written unchanged when the
// dialect's keep rules match (its keywords, a number, the dialect's known
// expressions), else as a string literal with single quotes doubled.
std::optional<std::string> build_default_clause(DdlDialect dialect, std::string_view default_value,
                                                DefaultSource source = DefaultSource::kDesigner);

// The text of one column inside CREATE TABLE and ALTER TABLE: the quoted
// name, the type as given, then the dialect's nullability, default and
// auto-increment parts. `inline_primary_key` matters only on SQLite, where it
// gives "<name> INTEGER PRIMARY KEY AUTOINCREMENT" for a designer's column
// and "<name> INTEGER PRIMARY KEY" for one read from the catalog, which
// cannot tell the two apart. An auto-increment column
// gets no default clause (except on SQLite, and a PostgreSQL catalog column
// whose default numbers it, such as a serial column's nextval call).
std::string build_column_definition(DdlDialect dialect, const ColumnDefinition& column, bool inline_primary_key,
                                    DefaultSource source = DefaultSource::kDesigner);

}  // namespace quorvel::db::ddl
