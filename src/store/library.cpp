/*
 * Maps saved queries, folders and dashboards between their structs and three tables. Lists share
 * one pattern: an optional connection filter is added to fixed SQL, its id is bound, and rows are
 * read by column position. Saves are upserts keyed by id, and dashboard definitions pass through
 * the JSON parser in both directions. Deleting a folder is the one operation here that changes two
 * tables, so it runs in a transaction.
 */
#include <fmt/format.h>

#include "store/library.hpp"

#include <limits>

#include "core/json.hpp"

namespace quorvel::store {
namespace {

// read_dashboard_row reads these columns by position, so the order here and the indexes there must
// change together. Callers append their own WHERE and ORDER BY.
constexpr std::string_view kDashboardColumns =
    "SELECT id, connection_id, name, description, definition_json, created_at, updated_at FROM dashboards";

Dashboard read_dashboard_row(const Statement& row) {
  const std::string definition_text = row.column_text(4);
  core::RawJson definition{"{}"};
  // The fallback keeps one damaged definition from failing the whole list; the dashboard still
  // appears with its name and times.
  try {
    definition.text = core::parse_json(definition_text).dump();
  } catch (const core::JsonReadError&) {
    // A definition that is not JSON reads as an empty object.
  }
  return Dashboard{.id = row.column_text(0),
                   .connection_id = row.column_text(1),
                   .name = row.column_text(2),
                   .description = row.column_optional_text(3),
                   .definition = std::move(definition),
                   .created_at = row.column_text(5),
                   .updated_at = row.column_text(6)};
}

// SQLite integers are 64-bit, so the value is checked before narrowing. A stored 3000000000 throws
// instead of turning into -1294967296, and that error ends the whole folder listing.
std::int32_t read_sort_order(const Statement& row, int column) {
  const std::int64_t value = row.column_int64(column);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    throw core::AppError::store("Integral value out of range at index " + std::to_string(column) + ": " +
                               std::to_string(value));
  }
  return static_cast<std::int32_t>(value);
}

// The statement passed in must have the id as its only parameter and the creation time as its
// first column.
std::optional<std::string> created_at_of(LocalStore& store, std::string_view sql, std::string_view id) {
  return store.with_db([&](Database& db) -> std::optional<std::string> {
    Statement statement(db, sql);
    statement.bind_all({std::string(id)});
    if (!statement.step()) return std::nullopt;
    return statement.column_text(0);
  });
}

}  // namespace

std::vector<QueryFavorite> store_list_query_favorites(LocalStore& store,
                                                      const std::optional<std::string>& connection_id) {
  // Only fixed text is spliced into the SQL; the id itself is bound. The filter ends with a space
  // because ORDER BY follows it directly. COALESCE lets a favorite without an update time sort by
  // its creation time.
  const std::string sql = fmt::format(
      "SELECT id, connection_id, name, sql, created_at, folder_id, pinned, updated_at FROM query_favorites {}ORDER BY "
      "pinned DESC, COALESCE(updated_at, created_at) DESC",
      connection_id ? "WHERE connection_id = ?1 " : "");
  return store.with_db([&](Database& db) {
    Statement statement(db, sql);
    // The list must match the placeholders: one value with the filter, none without it.
    statement.bind_all(connection_id ? std::vector<SqlValue>{*connection_id} : std::vector<SqlValue>{});
    std::vector<QueryFavorite> favorites;
    while (statement.step()) {
      favorites.push_back(QueryFavorite{.id = statement.column_text(0),
                                        .connection_id = statement.column_text(1),
                                        .name = statement.column_text(2),
                                        .sql = statement.column_text(3),
                                        .created_at = statement.column_text(4),
                                        .folder_id = statement.column_optional_text(5),
                                        .pinned = statement.column_int64(6) != 0,
                                        .updated_at = statement.column_optional_text(7)});
    }
    return favorites;
  });
}

namespace {

// One connection's rows, or (none) every connection's in the same order.
std::vector<QueryFolder> list_query_folders_of(LocalStore& store, const std::optional<std::string>& connection_id) {
  // A missing update time is replaced by the creation time in the query itself, since
  // QueryFolder::updated_at is not optional. Folders with equal sort orders fall back to name
  // order, which keeps the list stable.
  const std::string sql = fmt::format(
      "SELECT id, connection_id, name, sort_order, created_at, COALESCE(updated_at, created_at) FROM query_folders "
      "{}ORDER BY sort_order ASC, name ASC",
      connection_id ? "WHERE connection_id = ?1 " : "");
  return store.with_db([&](Database& db) {
    Statement statement(db, sql);
    statement.bind_all(connection_id ? std::vector<SqlValue>{*connection_id} : std::vector<SqlValue>{});
    std::vector<QueryFolder> folders;
    while (statement.step()) {
      folders.push_back(QueryFolder{.id = statement.column_text(0),
                                    .connection_id = statement.column_text(1),
                                    .name = statement.column_text(2),
                                    .sort_order = read_sort_order(statement, 3),
                                    .created_at = statement.column_text(4),
                                    .updated_at = statement.column_text(5)});
    }
    return folders;
  });
}

std::vector<Dashboard> list_dashboards_of(LocalStore& store, const std::optional<std::string>& connection_id) {
  // The filter is an empty string when every connection is wanted, so both forms share one
  // ordering.
  const std::string sql = fmt::format("{} {}ORDER BY updated_at DESC", kDashboardColumns,
                                      connection_id ? "WHERE connection_id = ?1 " : "");
  return store.with_db([&](Database& db) {
    Statement statement(db, sql);
    statement.bind_all(connection_id ? std::vector<SqlValue>{*connection_id} : std::vector<SqlValue>{});
    std::vector<Dashboard> dashboards;
    while (statement.step()) dashboards.push_back(read_dashboard_row(statement));
    return dashboards;
  });
}

}  // namespace

std::vector<QueryFolder> store_list_query_folders(LocalStore& store, std::string_view connection_id) {
  // Wrapping the id in a string always gives a filter, so an empty id looks for rows with an empty
  // connection id and does not list every connection.
  return list_query_folders_of(store, std::string(connection_id));
}

std::vector<QueryFolder> store_list_all_query_folders(LocalStore& store) {
  return list_query_folders_of(store, std::nullopt);
}

std::vector<Dashboard> store_list_dashboards(LocalStore& store, std::string_view connection_id) {
  return list_dashboards_of(store, std::string(connection_id));
}

std::vector<Dashboard> store_list_all_dashboards(LocalStore& store) { return list_dashboards_of(store, std::nullopt); }

std::optional<Dashboard> store_get_dashboard(LocalStore& store, std::string_view id) {
  // The optional separates an unknown id from a dashboard whose definition reads as an empty
  // object.
  return store.with_db([&](Database& db) -> std::optional<Dashboard> {
    Statement statement(db, fmt::format("{} WHERE id = ?1", kDashboardColumns));
    statement.bind_all({std::string(id)});
    if (!statement.step()) return std::nullopt;
    return read_dashboard_row(statement);
  });
}

std::optional<std::string> store_favorite_created_at(LocalStore& store, std::string_view id) {
  return created_at_of(store, "SELECT created_at FROM query_favorites WHERE id = ?1", id);
}

std::optional<std::string> store_dashboard_created_at(LocalStore& store, std::string_view id) {
  return created_at_of(store, "SELECT created_at FROM dashboards WHERE id = ?1", id);
}

// Gaps are not refilled: orders 0, 1 and 4 give 5. With no folders COALESCE yields -1, which
// becomes 4294967295 as unsigned, and adding 1 wraps to 0. Unsigned addition also keeps the
// largest 32-bit value from overflowing a signed type.
std::int32_t store_next_folder_sort_order(LocalStore& store, std::string_view connection_id) {
  const std::int64_t highest = store.with_db([&](Database& db) {
    return query_int64(db, "SELECT COALESCE(MAX(sort_order), -1) FROM query_folders WHERE connection_id = ?1",
                       {std::string(connection_id)});
  });
  // 32-bit arithmetic, as the column's values are read.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(highest) + 1u);
}

void store_upsert_query_folder(LocalStore& store, const QueryFolder& folder) {
  store.with_db([&](Database& db) {
    // The conflict branch lists only name, order and update time, so saving a known id with
    // another connection id does not move the folder.
    sqlite_execute(db,
                   "INSERT INTO query_folders (id, connection_id, name, sort_order, created_at, updated_at) VALUES "
                   "(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(id) DO UPDATE SET name = excluded.name, sort_order = "
                   "excluded.sort_order, updated_at = excluded.updated_at",
                   {folder.id, folder.connection_id, folder.name, std::int64_t{folder.sort_order}, folder.created_at,
                    folder.updated_at});
  });
}

void store_upsert_query_favorite(LocalStore& store, const QueryFavorite& favorite) {
  store.with_db([&](Database& db) {
    // All editable fields are overwritten on conflict, including with none: saving a favorite
    // without folder_id takes it out of its folder. Callers must pass the complete favorite, not
    // just the changes.
    sqlite_execute(db,
                   "INSERT INTO query_favorites (id, connection_id, name, sql, created_at, folder_id, pinned, "
                   "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(id) DO UPDATE SET name = "
                   "excluded.name, sql = excluded.sql, folder_id = excluded.folder_id, pinned = excluded.pinned, "
                   "updated_at = excluded.updated_at",
                   {favorite.id, favorite.connection_id, favorite.name, favorite.sql, favorite.created_at,
                    sql_text_or_null(favorite.folder_id), std::int64_t{favorite.pinned ? 1 : 0},
                    favorite.updated_at.value_or(favorite.created_at)});
  });
}

void store_upsert_dashboard(LocalStore& store, const Dashboard& dashboard) {
  // Parsing happens before the database is touched, so a definition that is not JSON throws a
  // store error and leaves the existing row as it was. What gets stored is the parsed value
  // written out again, so spacing in the caller's text is not preserved.
  std::string definition;
  try {
    definition = core::parse_json(dashboard.definition.text).dump();
  } catch (const core::JsonReadError& error) {
    throw core::AppError::store(error.what());
  }
  store.with_db([&](Database& db) {
    sqlite_execute(db,
                   "INSERT INTO dashboards (id, connection_id, name, description, definition_json, created_at, "
                   "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET name = "
                   "excluded.name, description = excluded.description, definition_json = excluded.definition_json, "
                   "updated_at = excluded.updated_at",
                   {dashboard.id, dashboard.connection_id, dashboard.name, sql_text_or_null(dashboard.description),
                    definition, dashboard.created_at, dashboard.updated_at});
  });
}

void store_delete_query_folder(LocalStore& store, std::string_view id) {
  store.with_db([&](Database& db) {
    // Both statements commit together. Otherwise a failure between them could leave favorites
    // unfiled while their folder still exists.
    Transaction transaction(db);
    // Favorites are released first, so none refers to the folder by the time its row is deleted.
    sqlite_execute(db, "UPDATE query_favorites SET folder_id = NULL WHERE folder_id = ?1", {std::string(id)});
    sqlite_execute(db, "DELETE FROM query_folders WHERE id = ?1", {std::string(id)});
    transaction.commit();
  });
}

void store_delete_query_favorite(LocalStore& store, std::string_view id) {
  // An unknown id matches no row and the call returns normally; the number of deleted rows is not
  // reported.
  store.with_db([&](Database& db) { sqlite_execute(db, "DELETE FROM query_favorites WHERE id = ?1", {std::string(id)}); });
}

void store_delete_dashboard(LocalStore& store, std::string_view id) {
  // As with favorites, deleting the same dashboard twice is harmless.
  store.with_db([&](Database& db) { sqlite_execute(db, "DELETE FROM dashboards WHERE id = ?1", {std::string(id)}); });
}

}  // namespace quorvel::store
