/*
 * Keeps the query log and the per-connection chat text in the local store. Each function does its
 * work inside one with_db call and binds its values as parameters. Recording a query also trims
 * the log, so its size is controlled at write time, while reading applies its own separate limit.
 */
#include <fmt/format.h>

#include "store/history.hpp"

namespace quorvel::store {

std::vector<QueryHistoryEntry> store_get_query_history(LocalStore& store,
                                                       const std::optional<std::string>& connection_id,
                                                       std::uint32_t limit) {
  constexpr std::string_view kSelect =
      "SELECT id, connection_id, sql, executed_at, duration_ms, success, error FROM query_history ";
  return store.with_db([&](Database& db) {
    // The choice fixes both the SQL and the bindings: with a connection the limit is ?2, without
    // one it is ?1. Change the two branches together.
    const bool filtered = connection_id.has_value();
    Statement statement(db, fmt::format("{}{}", kSelect,
                                         filtered ? "WHERE connection_id = ?1 ORDER BY executed_at DESC LIMIT ?2"
                                                  : "ORDER BY executed_at DESC LIMIT ?1"));
    if (filtered) {
      statement.bind_all({*connection_id, std::int64_t{limit}});
    } else {
      // A limit of 0 returns no rows here, unlike in record_query_history, where 0 turns trimming
      // off.
      statement.bind_all({std::int64_t{limit}});
    }
    std::vector<QueryHistoryEntry> entries;
    while (statement.step()) {
      // The column numbers follow the order in kSelect, so a column added in the middle shifts
      // every later index.
      entries.push_back(QueryHistoryEntry{.id = statement.column_text(0),
                                          .connection_id = statement.column_text(1),
                                          .sql = statement.column_text(2),
                                          .executed_at = statement.column_text(3),
                                          .duration_ms = static_cast<std::uint64_t>(statement.column_int64(4)),
                                          .success = statement.column_int64(5) != 0,
                                          .error = statement.column_optional_text(6)});
    }
    return entries;
  });
}

void record_query_history(LocalStore& store, const QueryHistoryEntry& entry, std::uint32_t limit) {
  store.with_db([&](Database& db) {
    // Insert and trim belong to one transaction, and the commit is reached only when both succeed,
    // so a failed trim does not commit the new row alone.
    Transaction transaction(db);
    sqlite_execute(db,
                   "INSERT INTO query_history (id, connection_id, sql, executed_at, duration_ms, success, error) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   {entry.id, entry.connection_id, entry.sql, entry.executed_at,
                    static_cast<std::int64_t>(entry.duration_ms), std::int64_t{entry.success ? 1 : 0},
                    sql_text_or_null(entry.error)});
    if (limit != 0) {
      // The new row is already counted: with a limit of 200 and 200 rows stored, the insert makes
      // 201 and the one with the lowest executed_at goes. Age is judged by executed_at, not by
      // insertion order, so an entry older than all the kept ones is itself removed.
      sqlite_execute(db,
                     "DELETE FROM query_history WHERE id NOT IN (SELECT id FROM query_history ORDER BY executed_at "
                     "DESC LIMIT ?1)",
                     {std::int64_t{limit}});
    }
    transaction.commit();
  });
}

std::uint32_t store_clear_query_history(LocalStore& store, const std::optional<std::string>& connection_id) {
  return store.with_db([&](Database& db) {
    // Without a connection id this empties the log for every connection.
    const std::int64_t deleted =
        connection_id ? sqlite_execute(db, "DELETE FROM query_history WHERE connection_id = ?1", {*connection_id})
                      : sqlite_execute(db, "DELETE FROM query_history");
    return static_cast<std::uint32_t>(deleted);
  });
}

std::optional<std::string> store_load_ai_chat_sessions(LocalStore& store, std::string_view connection_id) {
  return store.with_db([&](Database& db) -> std::optional<std::string> {
    Statement statement(db, "SELECT sessions_json FROM ai_chat_sessions WHERE connection_id = ?1");
    statement.bind_all({std::string(connection_id)});
    // No row means nothing was ever saved, which differs from a saved empty text.
    if (!statement.step()) return std::nullopt;
    return statement.column_text(0);
  });
}

void store_save_ai_chat_sessions(LocalStore& store, std::string_view connection_id, std::string_view sessions_json) {
  store.with_db([&](Database& db) {
    // One row per connection: a second save replaces the whole text, so callers must pass all
    // sessions, not just the changed ones.
    sqlite_execute(db,
                   "INSERT INTO ai_chat_sessions (connection_id, sessions_json, updated_at) VALUES (?1, ?2, "
                   "datetime('now')) ON CONFLICT(connection_id) DO UPDATE SET sessions_json = excluded.sessions_json, "
                   "updated_at = excluded.updated_at",
                   {std::string(connection_id), std::string(sessions_json)});
  });
}

}  // namespace quorvel::store
