/*
 * Turns a drop, rename, schema creation or edited definition into SQL text for one dialect, and
 * runs nothing itself. The functions that take a table type choose a builder by kind and pass the
 * work on, with the table form as the fallback for a type that is neither view nor routine. What a
 * dialect cannot do comes back as a refusal line in the plain string builders, and as a result
 * with `refused` set in the routine and schema builders. Applying a definition reuses the drop
 * builder and edits its text, so the wording of the two must stay in step.
 */
#include "db/ddl/object_statements.hpp"

#include <fmt/format.h>

#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/ddl/alter_columns.hpp"
#include "db/model/table_types.hpp"
#include "db/sql/identifiers.hpp"
#include "db/sql/row_change_sql.hpp"

namespace quorvel::db::ddl {
namespace {

// Both names travel as string literals, since sp_rename is a procedure call. The old name is a
// path that SQL Server parses, but the new name is taken literally: brackets around it would
// become part of the stored name, so it is not quoted as an identifier.
std::string sp_rename_object(std::string_view schema, std::string_view old_name, std::string_view new_name) {
  return fmt::format("EXEC sp_rename N{}, N{}, N'OBJECT';",
                     db::quote_sql_string(sqlserver_object_path({schema, old_name})), db::quote_sql_string(new_name));
}

// `text` with its first "<from>" made "<to>".
std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  // Only the first match changes, so the same words later in the text, for example inside a quoted
  // object name, stay as they are. Without a match the text comes back unchanged.
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string build_drop_table_statement(DdlDialect dialect, std::string_view schema, std::string_view table) {
  return fmt::format("DROP TABLE {};", qualify_table_name(dialect, schema, table));
}

std::string build_drop_object_statements(DdlDialect dialect, std::string_view schema, std::string_view name,
                                         std::string_view table_type) {
  // The same order of tests as in build_rename_object_statement, so one table type is dropped and
  // renamed as the same kind of object.
  if (db::is_view_type(table_type)) return fmt::format("DROP VIEW {};", qualify_table_name(dialect, schema, name));
  if (const std::optional<std::string_view> keyword = db::routine_keyword(table_type)) {
    if (dialect == DdlDialect::kSqlite) {
      // The result type is a plain string, so the refusal travels in the place of a statement. The
      // keyword is lowered to read as prose: PROCEDURE gives "SQLite has no procedures".
      return refusal_line(fmt::format("SQLite has no {}s ({}).", core::ascii_lower(*keyword), refusal_name(name)));
    }
    return fmt::format("DROP {} {};", *keyword, qualify_table_name(dialect, schema, name));
  }
  // Any other type text, even an empty one, is treated as a table.
  return build_drop_table_statement(dialect, schema, name);
}

std::string build_rename_table_statement(DdlDialect dialect, std::string_view schema, std::string_view old_name,
                                         std::string_view new_name) {
  switch (dialect) {
    case DdlDialect::kMySql:
      // The target is qualified too, because MySQL would resolve a bare name in the connection's
      // current database and could move the table there.
      return fmt::format("RENAME TABLE {} TO {};", qualify_table_name(dialect, schema, old_name),
                         qualify_table_name(dialect, schema, new_name));
    case DdlDialect::kSqlServer:
      return sp_rename_object(schema, old_name, new_name);
    // PostgreSQL, Oracle and SQLite share this form. It takes a bare new name after RENAME TO, so
    // the schema is written on the old name only.
    default:
      return fmt::format("ALTER TABLE {} RENAME TO {};", qualify_table_name(dialect, schema, old_name),
                         db::quote_identifier(new_name, dialect));
  }
}

std::string build_rename_view_statement(DdlDialect dialect, std::string_view schema, std::string_view old_name,
                                        std::string_view new_name) {
  switch (dialect) {
    case DdlDialect::kPostgres:
      return fmt::format("ALTER VIEW {} RENAME TO {};", qualify_table_name(dialect, schema, old_name),
                         db::quote_identifier(new_name, dialect));
    case DdlDialect::kOracle:
      return fmt::format("RENAME {} TO {};", qualify_table_name(dialect, schema, old_name),
                         db::quote_identifier(new_name, dialect));
    case DdlDialect::kSqlite:
      return refusal_line(fmt::format(
          "SQLite cannot rename the view {}. Drop it and create it again with the new name.", refusal_name(old_name)));
    // MySQL and SQL Server need no view form: RENAME TABLE and sp_rename with 'OBJECT' both accept
    // views.
    default:
      return build_rename_table_statement(dialect, schema, old_name, new_name);
  }
}

StatementOrRefusal build_rename_routine_statement(DdlDialect dialect, std::string_view schema,
                                                  std::string_view old_name, std::string_view new_name,
                                                  std::string_view keyword) {
  // The keyword goes into the SQL as well as the messages, so its case is settled once here;
  // "function" gives ALTER FUNCTION on PostgreSQL.
  const std::string upper = core::ascii_upper(keyword);
  switch (dialect) {
    case DdlDialect::kPostgres:
      return {fmt::format("ALTER {} {} RENAME TO {};", upper, qualify_table_name(dialect, schema, old_name),
                          db::quote_identifier(new_name, dialect))};
    case DdlDialect::kSqlServer:
      return {sp_rename_object(schema, old_name, new_name)};
    case DdlDialect::kMySql:
      // The second value sets `refused`, which tells the caller that the text is a sentence to
      // show and not SQL to run.
      return {fmt::format("MySQL does not support renaming {0}s. Recreate the {0} with the new name.", upper), true};
    case DdlDialect::kOracle:
      return {fmt::format("Oracle does not support renaming {0}s. Recreate the {0} with the new name.", upper), true};
    case DdlDialect::kSqlite:
      break;
  }
  return {fmt::format("SQLite has no {}s.", core::ascii_lower(keyword)), true};
}

StatementOrRefusal build_rename_object_statement(DdlDialect dialect, std::string_view schema,
                                                 std::string_view old_name, std::string_view new_name,
                                                 std::string_view table_type) {
  // Wrapping the string alone leaves `refused` at its default of false. The routine builder is the
  // one that returns its own flag, so its result is passed on whole.
  if (db::is_view_type(table_type)) return {build_rename_view_statement(dialect, schema, old_name, new_name)};
  if (const std::optional<std::string_view> keyword = db::routine_keyword(table_type)) {
    return build_rename_routine_statement(dialect, schema, old_name, new_name, *keyword);
  }
  return {build_rename_table_statement(dialect, schema, old_name, new_name)};
}

StatementOrRefusal build_create_schema_statement(DdlDialect dialect, std::string_view name) {
  switch (dialect) {
    case DdlDialect::kPostgres:
    case DdlDialect::kSqlServer:
      return {fmt::format("CREATE SCHEMA {};", db::quote_identifier(name, dialect))};
    // In MySQL a schema and a database are the same thing, so the request keeps its meaning.
    case DdlDialect::kMySql:
      return {fmt::format("CREATE DATABASE {};", db::quote_identifier(name, dialect))};
    case DdlDialect::kOracle:
      return {"Oracle schemas are users. Create a user instead.", true};
    case DdlDialect::kSqlite:
      break;
  }
  return {"A SQLite file has a single schema. Open another file to work with another database.", true};
}

std::vector<std::string> build_apply_definition_statements(DdlDialect dialect, std::string_view schema,
                                                           std::string_view name, std::string_view table_type,
                                                           std::string_view definition, bool replace) {
  // This is a view into `definition`, shortened in place without copying. " SELECT 1;; " becomes
  // "SELECT 1", and the last step puts one semicolon back.
  std::string_view body = core::trim_unicode_white_space(definition);
  while (body.ends_with(';')) body.remove_suffix(1);
  // This return must come before the drop is built: an empty definition with `replace` would
  // otherwise drop the object and create nothing.
  if (body.empty()) return {};
  std::vector<std::string> statements;
  if (replace) {
    if (const std::optional<std::string_view> keyword = db::routine_keyword(table_type)) {
      // The search text must match what build_drop_object_statements writes, including the space
      // after the keyword. "DROP PROCEDURE p;" becomes "DROP PROCEDURE IF EXISTS p;", while a
      // changed wording there would silently lose the IF EXISTS.
      statements.push_back(replace_first(build_drop_object_statements(dialect, schema, name, table_type),
                                         fmt::format("DROP {} ", *keyword),
                                         fmt::format("DROP {} IF EXISTS ", *keyword)));
    } else if (db::is_view_type(table_type) && core::ascii_upper(body).find("OR REPLACE") == std::string::npos) {
      // Reached only when the upper-cased definition has no OR REPLACE anywhere, so "create or
      // replace view" in any letter case keeps the existing view until the new definition takes
      // over.
      statements.push_back(replace_first(build_drop_object_statements(dialect, schema, name, table_type),
                                         "DROP VIEW ", "DROP VIEW IF EXISTS "));
    }
  }
  // The definition goes last because the old object must be gone before its name can be used
  // again. It stays one statement, so semicolons inside a routine body are kept and not split on.
  statements.push_back(std::string(body) + ";");
  return statements;
}

}  // namespace quorvel::db::ddl
