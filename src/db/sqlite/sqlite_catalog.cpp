#include "db/sqlite/sqlite_catalog.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/sqlite/sqlite_blocking.hpp"
#include "db/sqlite/sqlite_statements.hpp"

namespace quorvel::db {

namespace {

// Binds parameter 1 only. The length is passed because a view need not end in a NUL, and
// SQLITE_TRANSIENT makes SQLite copy the text, so `text` may go away before the statement is
// stepped.
void bind_text(sqlite3* db, sqlite3_stmt* statement, std::string_view text) {
  if (sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    throw_sqlite_error(db);
  }
}

// True means a row is ready, false means the result is finished. Every other code, an interrupt
// included, goes to `throw_sqlite_error`, so a loop over this function never mistakes a failure
// for the end of the rows.
bool step_row(sqlite3* db, sqlite3_stmt* statement) {
  const int code = sqlite3_step(statement);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  throw_sqlite_error(db);
}

// The type is tested before the text is fetched, since fetching may convert the value and leave
// its type undefined. `sqlite3_column_bytes` comes after `sqlite3_column_text` so that it counts
// the UTF-8 form, and the explicit length keeps embedded NULs.
std::optional<std::string> column_text(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string(text == nullptr ? "" : text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

// For columns the result cannot do without: NULL becomes a Query error that names the zero-based
// column index, not an empty string.
std::string required_text(sqlite3_stmt* statement, int column) {
  std::optional<std::string> text = column_text(statement, column);
  if (!text) throw core::AppError::query(fmt::format("Invalid column type Null at index: {}", column));
  return std::move(*text);
}

// NO ACTION is SQLite's default, so it is reported as no action at all, the same as NULL or blank
// text. For example "cascade" gives "CASCADE", while "no action" gives none.
std::optional<std::string> referential_action(const std::optional<std::string>& action) {
  if (!action) return std::nullopt;
  std::string upper = core::ascii_upper(core::trim_unicode_white_space(*action));
  if (upper.empty() || upper == "NO ACTION") return std::nullopt;
  return upper;
}

// `Result` must be default-constructible, because the work assigns to a local captured by
// reference. That reference stays valid as `run_sqlite_blocking` waits for the work to finish or
// stop; if it throws, the partial result is dropped.
template <typename Result, typename Read>
Result read_on_blocking_pool(SqliteProvider& provider, const core::CancelToken& cancel, Read&& read) {
  Result result{};
  run_sqlite_blocking(provider, provider.timeout_secs, cancel,
                      [&result, &read](sqlite3* db, const SqliteRunStop&) { result = read(db); });
  return result;
}

// The declared primary key with its columns in key order; none without one.
std::optional<KeyInfo> read_primary_key(sqlite3* db, std::string_view table) {
  std::vector<std::pair<std::int64_t, std::string>> key_parts;
  // `pk` is the column's 1-based position within the primary key and 0 for a column outside it.
  SqliteStatementPtr statement = sqlite_prepare(db, "SELECT name, pk FROM pragma_table_info(?1) WHERE pk > 0");
  bind_text(db, statement.get(), table);
  while (step_row(db, statement.get())) {
    key_parts.emplace_back(sqlite3_column_int64(statement.get(), 1), required_text(statement.get(), 0));
  }
  if (key_parts.empty()) return std::nullopt;
  // Pairs compare by `pk` first, which turns table order into key order. With columns a, b and
  // PRIMARY KEY (b, a), the rows (2, a), (1, b) sort to b, a.
  std::sort(key_parts.begin(), key_parts.end());
  KeyInfo primary{.name = "PRIMARY", .key_type = "PRIMARY KEY"};
  for (auto& part : key_parts) primary.columns.push_back(std::move(part.second));
  return primary;
}

// The columns of index `index` in index order. A row that fails to read
// ends the list, keeping the columns read before it.
std::vector<std::string> read_index_columns(sqlite3* db, std::string_view index) {
  std::vector<std::string> columns;
  SqliteStatementPtr statement = sqlite_prepare(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
  bind_text(db, statement.get(), index);
  while (true) {
    const int code = sqlite3_step(statement.get());
    if (code != SQLITE_ROW) break;  // a row that fails to read is skipped with the rest
    // SQLite gives a NULL name for an indexed expression, which is left out: an index on (a,
    // lower(b)) yields just a.
    if (auto name = column_text(statement.get(), 0)) columns.push_back(std::move(*name));
  }
  return columns;
}

// The table's indexes other than its primary key's, and the UNIQUE
// constraints among them as keys too.
struct TableIndexes {
  std::vector<KeyInfo> unique_keys{};
  std::vector<IndexInfo> indexes{};
};

// A UNIQUE constraint is returned twice, as a key and as the index behind it. An index made with
// CREATE UNIQUE INDEX appears only among the indexes, with `is_unique` set and `is_constraint`
// clear.
TableIndexes read_indexes(sqlite3* db, std::string_view table) {
  struct IndexRow {
    std::string name;
    bool unique = false;
    std::string origin;
  };
  std::vector<IndexRow> index_rows;
  {
    SqliteStatementPtr statement = sqlite_prepare(db, R"(SELECT name, "unique", origin FROM pragma_index_list(?1))");
    bind_text(db, statement.get(), table);
    while (step_row(db, statement.get())) {
      index_rows.push_back(IndexRow{.name = required_text(statement.get(), 0),
                                    .unique = sqlite3_column_int64(statement.get(), 1) != 0,
                                    .origin = column_text(statement.get(), 2).value_or("")});
    }
  }
  TableIndexes out;
  for (IndexRow& index : index_rows) {
    // The origin is "pk" for the primary key's own index, which `read_primary_key` already covers,
    // "u" for a UNIQUE constraint and "c" for CREATE INDEX.
    if (index.origin == "pk") continue;
    std::vector<std::string> columns = read_index_columns(db, index.name);
    const bool constraint = index.origin == "u";
    if (constraint) out.unique_keys.push_back(KeyInfo{.name = index.name, .key_type = "UNIQUE", .columns = columns});
    // Taken before `columns` is moved below: the initialisers run in order, so by `column_lengths`
    // the vector has been emptied. Three columns give three empty lengths.
    const std::size_t count = columns.size();
    out.indexes.push_back(IndexInfo{.name = std::move(index.name),
                                    .columns = std::move(columns),
                                    .is_unique = index.unique,
                                    .is_constraint = constraint,
                                    .column_lengths = std::vector<std::optional<std::uint32_t>>(count)});
  }
  return out;
}

// The table's foreign keys in id order, each named
// fk_<table>_<columns joined by "_">_<referenced table>. A key that names
// no referenced columns refers to the referenced table's primary key.
std::vector<ForeignKeyInfo> read_foreign_keys(sqlite3* db, std::string_view table) {
  // One column of a foreign key; the rows of a composite key share `id`. `to` is empty when the
  // REFERENCES clause names no columns.
  struct ForeignKeyRow {
    std::int64_t id = 0;
    std::string table;
    std::string from;
    std::optional<std::string> to;
    std::optional<std::string> on_update;
    std::optional<std::string> on_delete;
  };
  std::vector<ForeignKeyRow> fk_rows;
  {
    // The grouping loop below relies on this order: rows of one key must be adjacent, with their
    // columns in `seq` order.
    SqliteStatementPtr statement = sqlite_prepare(
        db,
        R"(SELECT id, seq, "table", "from", "to", on_update, on_delete FROM pragma_foreign_key_list(?1) ORDER BY id, seq)");
    bind_text(db, statement.get(), table);
    while (step_row(db, statement.get())) {
      fk_rows.push_back(ForeignKeyRow{.id = sqlite3_column_int64(statement.get(), 0),
                                      .table = required_text(statement.get(), 2),
                                      .from = required_text(statement.get(), 3),
                                      .to = column_text(statement.get(), 4),
                                      .on_update = column_text(statement.get(), 5),
                                      .on_delete = column_text(statement.get(), 6)});
    }
  }
  std::vector<ForeignKeyInfo> keys;
  // There is no increment here because the inner loop advances `i`, by at least one row since the
  // starting row matches its own id. With ids 0, 0, 1 the passes cover rows 0 to 1, then row 2.
  for (std::size_t i = 0; i < fk_rows.size();) {
    ForeignKeyInfo key{.referenced_schema = "main",
                       .referenced_table = fk_rows[i].table,
                       .on_delete = referential_action(fk_rows[i].on_delete),
                       .on_update = referential_action(fk_rows[i].on_update)};
    const std::int64_t id = fk_rows[i].id;
    for (; i < fk_rows.size() && fk_rows[i].id == id; ++i) {
      key.columns.push_back(fk_rows[i].from);
      if (fk_rows[i].to) {
        key.referenced_columns.push_back(*fk_rows[i].to);
      } else {
        // Each row of such a key would add the whole primary key again, so the list is restarted.
        // Without this, a two-column key would end up with four referenced columns.
        key.referenced_columns.clear();
        for (const ColumnInfo& column : sqlite_read_columns(db, key.referenced_table)) {
          if (column.is_primary_key) key.referenced_columns.push_back(column.name);
        }
      }
    }
    // Columns a and b of `orders` referring to `items` give "fk_orders_a_b_items".
    std::string joined;
    for (const std::string& column : key.columns) joined += (joined.empty() ? "" : "_") + column;
    key.name = fmt::format("fk_{}_{}_{}", table, joined, key.referenced_table);
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

std::vector<ColumnInfo> sqlite_read_columns(sqlite3* db, std::string_view table, std::string_view schema) {
  struct Row {
    std::string name;
    std::string type;
    bool not_null = false;
    std::optional<std::string> default_value;
    std::int64_t pk = 0;
  };
  std::vector<Row> rows;
  SqliteStatementPtr statement = sqlite_prepare(
      db, R"(SELECT name, type, "notnull", dflt_value, pk FROM pragma_table_info(?1, ?2) ORDER BY cid)");
  bind_text(db, statement.get(), table);
  // Bound by hand because `bind_text` fills parameter 1 only.
  if (sqlite3_bind_text(statement.get(), 2, schema.data(), static_cast<int>(schema.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    throw_sqlite_error(db);
  }
  while (step_row(db, statement.get())) {
    rows.push_back(Row{.name = required_text(statement.get(), 0),
                       .type = column_text(statement.get(), 1).value_or(""),
                       .not_null = sqlite3_column_int64(statement.get(), 2) != 0,
                       .default_value = column_text(statement.get(), 3),
                       .pk = sqlite3_column_int64(statement.get(), 4)});
  }
  // Needs every row, which is why the rows are gathered before any `ColumnInfo` is built.
  const auto key_columns = std::count_if(rows.begin(), rows.end(), [](const Row& row) { return row.pk > 0; });
  std::vector<ColumnInfo> columns;
  columns.reserve(rows.size());
  for (Row& row : rows) {
    const bool primary = row.pk > 0;
    const bool blank_type = core::trim_unicode_white_space(row.type).empty();
    // Only the exact type name INTEGER, in any case, makes a sole key column an alias of the
    // rowid, which SQLite fills in when omitted. INT does not qualify, nor does a column of a
    // composite key.
    const bool integer = row.type.size() == 7 && core::ascii_upper(row.type) == "INTEGER";
    columns.push_back(ColumnInfo{.name = std::move(row.name),
                                 .data_type = blank_type ? "ANY" : row.type,
                                 .is_nullable = !primary && !row.not_null,
                                 .is_primary_key = primary,
                                 .is_auto_increment = primary && key_columns == 1 && integer,
                                 .default_value = std::move(row.default_value)});
  }
  return columns;
}

// Runs several statements in turn, so the caller's lock must cover the whole call. The primary
// key, if there is one, comes before the unique keys in `keys`. An unknown table gives an empty
// structure, not an error.
TableStructure sqlite_read_table_details(sqlite3* db, std::string_view table) {
  TableStructure structure;
  structure.columns = sqlite_read_columns(db, table);
  if (std::optional<KeyInfo> primary = read_primary_key(db, table)) structure.keys.push_back(std::move(*primary));
  TableIndexes indexes = read_indexes(db, table);
  std::move(indexes.unique_keys.begin(), indexes.unique_keys.end(), std::back_inserter(structure.keys));
  structure.indexes = std::move(indexes.indexes);
  structure.foreign_keys = read_foreign_keys(db, table);
  return structure;
}

// `schema` is only copied into each result; it does not choose which database is read.
std::vector<TableInfo> sqlite_list_tables(SqliteProvider& provider, std::string_view schema,
                                          const core::CancelToken& cancel) {
  const std::string schema_name(schema);
  return read_on_blocking_pool<std::vector<TableInfo>>(provider, cancel, [&schema_name](sqlite3* db) {
    std::vector<TableInfo> tables;
    // An underscore is a LIKE wildcard, hence the escape: "sqlite_stat1" is hidden, but a user
    // table called "sqlite3x" is still listed.
    SqliteStatementPtr statement = sqlite_prepare(
        db,
        R"(SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\_%' ESCAPE '\' ORDER BY name)");
    while (step_row(db, statement.get())) {
      const std::string type = required_text(statement.get(), 1);
      tables.push_back(TableInfo{.name = required_text(statement.get(), 0),
                                 .schema = schema_name,
                                 .table_type = type == "view" ? "VIEW" : "BASE TABLE"});
    }
    return tables;
  });
}

std::vector<ColumnInfo> sqlite_list_columns(SqliteProvider& provider, std::string_view table,
                                            const core::CancelToken& cancel) {
  const std::string name(table);
  return read_on_blocking_pool<std::vector<ColumnInfo>>(provider, cancel,
                                                        [&name](sqlite3* db) { return sqlite_read_columns(db, name); });
}

// The whole structure is read in one task, so a single time-out covers all of its queries.
TableStructure sqlite_table_structure(SqliteProvider& provider, std::string_view table,
                                      const core::CancelToken& cancel) {
  const std::string name(table);
  return read_on_blocking_pool<TableStructure>(provider, cancel,
                                               [&name](sqlite3* db) { return sqlite_read_table_details(db, name); });
}

std::string sqlite_object_ddl(SqliteProvider& provider, std::string_view name, const core::CancelToken& cancel) {
  const std::string object(name);
  return read_on_blocking_pool<std::string>(provider, cancel, [&object](sqlite3* db) {
    // Found: the row's text, none when it is NULL. Not found, or the query
    // failed: the "not found" message.
    std::optional<std::optional<std::string>> found;
    try {
      SqliteStatementPtr statement =
          sqlite_prepare(db, "SELECT sql FROM sqlite_master WHERE name = ?1 AND type IN ('table', 'view')");
      bind_text(db, statement.get(), object);
      // One step is enough, since tables and views share a namespace. The comparison is
      // case-sensitive, so "orders" does not find "Orders".
      if (step_row(db, statement.get())) found = column_text(statement.get(), 0);
    } catch (const core::AppError&) {
      found.reset();
    }
    if (!found) throw core::AppError::query(fmt::format("Table {} not found", object));
    if (!*found) throw core::AppError::query("Could not read the CREATE statement");
    std::string text = std::move(**found);
    // Trailing white space is ignored for the check but kept in the text, so a text ending in "; "
    // gets no second semicolon.
    if (!core::trim_unicode_white_space(text).ends_with(';')) text.push_back(';');
    return text;
  });
}

}  // namespace quorvel::db
