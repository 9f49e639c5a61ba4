#include "db/provider/row_edit_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "db/provider/catalog_ops.hpp"
#include "db/sql/statement_frame.hpp"

namespace quorvel::db {
namespace {

EngineKind dialect_of(const DbProvider& provider) { return engine_kind_of(provider); }

// The network engines report a statement the server refused inside the
// numbered frame of a statement run; SQLite gives its own error as it is.
bool frames_statement_errors(const SqliteProvider&) { return false; }
template <typename Engine>
bool frames_statement_errors(const Engine&) {
  return true;
}

// The refusal of statement `index` of `total`, framed as a statement run
// frames it (showing the statement with its values); the time-out and
// cancellation keep their own texts.
core::AppError framed_row_error(const core::AppError& error, const DbProvider& provider, const RowStatement& statement,
                                std::size_t index, std::size_t total) {
  const bool frames = std::visit([](const auto& engine) { return frames_statement_errors(engine); }, provider);
  if (!frames || error.timed_out() || error.cancelled()) return error;
  return core::AppError::query(format_statement_error(index, total, statement.preview, error.display()))
      .with_server_code(error.server_code());
}

// Runs statement `index` of `statements` on `session`, its refusal framed.
SessionOutcome run_row_statement(EngineSession& session, const DbProvider& provider,
                                 const std::vector<RowStatement>& statements, std::size_t index) {
  const RowStatement& statement = statements[index];
  try {
    return session.run(statement.sql, statement.params);
  } catch (const core::AppError& error) {
    throw framed_row_error(error, provider, statement, index, statements.size());
  }
}

// Runs single-row statements in one transaction, refusing a total above
// `most_rows`; returns the rows the statements changed.
std::uint64_t run_bounded(DbProvider& provider, const std::vector<RowStatement>& statements, std::uint64_t most_rows,
                          std::string_view what, const core::CancelToken& cancel) {
  std::uint64_t total = 0;
  run_in_engine_session(provider, cancel, [&](EngineSession& session) {
    total = 0;
    session.begin();
    try {
      for (std::size_t i = 0; i < statements.size(); ++i) {
        total += run_row_statement(session, provider, statements, i).rows_affected.value_or(0);
      }
      if (total > most_rows) {
        throw core::AppError::query(fmt::format(
            "{} would have changed {} rows instead of at most {}, so nothing was changed. The key column is not "
            "unique; choose a unique key to edit rows.",
            what, total, most_rows));
      }
      session.commit();
    } catch (...) {
      session.rollback();
      throw;
    }
  });
  return total;
}

// Refuses names the table does not have before a statement is built. A
// table whose columns cannot be read is left to the server, which names what
// is missing.
void refuse_unknown_columns(const std::vector<ColumnInfo>& columns, const TableRef& table,
                            const std::vector<std::string_view>& names) {
  if (columns.empty()) return;
  for (const std::string_view name : names) {
    // Compared exactly, as the statements quote them.
    const bool known =
        std::any_of(columns.begin(), columns.end(), [name](const ColumnInfo& column) { return column.name == name; });
    if (!known) {
      const std::string shown = table.schema.empty() ? table.name : table.schema + "." + table.name;
      throw core::AppError::query(fmt::format("The table \"{}\" has no column \"{}\".", shown, name));
    }
  }
}

// The network servers refuse an unknown quoted column themselves; SQLite
// reads an unknown double-quoted name as a string literal, so `"nope" = 'x'`
// would select rows instead of failing.
void refuse_unknown_columns_on_sqlite(DbProvider& provider, const TableRef& table,
                                      const std::vector<std::string_view>& names, const core::CancelToken& cancel) {
  if (engine_kind_of(provider) != EngineKind::kSqlite) return;
  refuse_unknown_columns(read_columns(provider, table.schema, table.name, cancel), table, names);
}

// Runs `statements` in one transaction on `session`: begin, each statement,
// commit. A statement whose changed-row count differs from its
// `expected_rows` fails like a failing statement. At the first failure the
// transaction is rolled back and the error (core::AppError, Query) is
// rethrown; nothing of the list stays applied.
void run_row_statements_in_transaction(EngineSession& session, const std::vector<RowStatement>& statements) {
  session.begin();
  try {
    for (const RowStatement& statement : statements) {
      const SessionOutcome outcome = session.run(statement.sql, statement.params);
      const std::uint64_t changed = outcome.rows_affected.value_or(0);
      if (statement.expected_rows && changed != *statement.expected_rows) {
        // A key that is not unique, or rows changed by someone else since
        // they were read: applying the rest would edit rows the user never
        // saw, so the whole change set is undone.
        throw core::AppError::query(fmt::format(
            "{} changed {} rows instead of {}, so no change was applied. The key column may not be unique, or the "
            "rows changed since they were read; reload the table and try again.",
            statement.subject, changed, *statement.expected_rows));
      }
    }
    session.commit();
  } catch (...) {
    session.rollback();
    throw;
  }
}

}  // namespace

void run_in_engine_session(DbProvider& provider, const core::CancelToken& cancel, const EngineSessionWork& work) {
  try {
    std::visit([&](auto& engine) { with_engine_session(engine, cancel, work); }, provider);
  } catch (const core::AppError&) {
    if (cancel.is_cancelled()) throw core::AppError::query_timeout();
    throw;
  }
}

std::uint64_t insert_table_rows(LiveConnection& connection, const TableRef& table,
                                const std::vector<std::string>& columns, const std::vector<core::RawJson>& values,
                                const core::CancelToken& cancel) {
  refuse_on_read_only(connection, "inserting rows");
  const std::vector<RowStatement> statements{
      build_insert_statement(dialect_of(connection.provider), table, columns, values)};
  std::uint64_t inserted = 0;
  run_in_engine_session(connection.provider, cancel, [&](EngineSession& session) {
    inserted = run_row_statement(session, connection.provider, statements, 0).rows_affected.value_or(0);
  });
  return inserted;
}

namespace {

// Loads the rows through the engine's bulk load in a transaction of their
// own. False when the engine has none for them or the load failed, with
// nothing written: the caller then inserts them, and finds and reports the
// row at fault.
bool load_in_bulk(EngineSession& session, const TableRef& table, const std::vector<std::string>& columns,
               const std::vector<std::vector<BoundValue>>& rows) {
  if (!session.has_bulk_insert()) return false;
  session.begin();
  try {
    if (!session.bulk_insert(table, columns, rows)) {
      session.rollback();
      return false;
    }
  } catch (const core::AppError& error) {
    session.rollback();
    if (error.timed_out() || error.cancelled()) throw;
    return false;
  }
  session.commit();
  return true;
}

}  // namespace

void insert_table_row_batch(LiveConnection& connection, const TableRef& table, const std::vector<std::string>& columns,
                            const std::vector<std::vector<BoundValue>>& rows, const core::CancelToken& cancel) {
  refuse_on_read_only(connection, "inserting rows");
  if (rows.empty()) return;
  const EngineKind dialect = dialect_of(connection.provider);
  std::optional<core::AppError> row_error;
  run_in_engine_session(connection.provider, cancel, [&](EngineSession& session) {
    if (load_in_bulk(session, table, columns, rows)) return;
    // Rows go several to a statement, as many as the engine takes for this
    // table; a statement that fails has changed nothing, and its rows are
    // then sent one by one to find the one at fault.
    const std::size_t per_statement = std::visit(
        [&](auto& engine) { return engine_rows_per_insert(engine, session, table, columns.size()); },
        connection.provider);
    struct Chunk {
      std::size_t first = 0;
      RowStatement statement{};
    };
    std::vector<Chunk> chunks;
    for (std::size_t first = 0; first < rows.size(); first += per_statement) {
      std::vector<const std::vector<BoundValue>*> part;
      for (std::size_t i = first; i < std::min(rows.size(), first + per_statement); ++i) part.push_back(&rows[i]);
      // Nobody is shown a statement of several rows: a failing one is sent
      // again row by row, and only a single row's failure is reported.
      chunks.push_back(
          {.first = first, .statement = build_insert_rows_statement(dialect, table, columns, part, false)});
    }

    std::vector<const RowStatement*> applied;  // in this transaction, in order
    std::optional<core::AppError> failure;
    const auto try_run = [&](const RowStatement& statement) {
      try {
        session.run(statement.sql, statement.params);
        applied.push_back(&statement);
        return true;
      } catch (const core::AppError& error) {
        if (error.timed_out() || error.cancelled()) throw;
        failure = error;
        return false;
      }
    };
    // Where the server ended the transaction with the failure, what it held
    // is sent again.
    const auto recover = [&] {
      if (!session.transaction_lost()) return;
      session.rollback();
      session.begin();
      for (const RowStatement* statement : applied) session.run(statement->sql, statement->params);
    };
    session.begin();
    try {
      for (std::size_t c = 0; c < chunks.size() && !row_error; ++c) {
        if (try_run(chunks[c].statement)) continue;
        recover();
        const std::size_t end = c + 1 < chunks.size() ? chunks[c + 1].first : rows.size();
        std::vector<RowStatement> singles;
        singles.reserve(end - chunks[c].first);
        for (std::size_t i = chunks[c].first; i < end; ++i) {
          singles.push_back(build_insert_rows_statement(dialect, table, columns, {&rows[i]}, true));
        }
        for (const RowStatement& single : singles) {
          if (try_run(single)) continue;
          // Each row is reported as if it ran alone.
          row_error = framed_row_error(*failure, connection.provider, single, 0, 1);
          recover();
          break;
        }
        if (!row_error) {
          // Every row went in alone; `applied` must not point into `singles`.
          session.commit();
          applied.clear();
          session.begin();
        }
      }
      session.commit();
    } catch (...) {
      session.rollback();
      throw;
    }
  });
  if (row_error) throw *row_error;
}

std::uint64_t update_table_cell(LiveConnection& connection, const TableRef& table, const std::string& key_column,
                                const core::RawJson& key_value, const std::string& column,
                                const core::RawJson& value, const core::CancelToken& cancel) {
  refuse_on_read_only(connection, "editing rows");
  refuse_unknown_columns_on_sqlite(connection.provider, table, {key_column, column}, cancel);
  JsonMembers changes;
  changes.entries.emplace_back(column, value);
  const RowStatement statement =
      build_update_statement(dialect_of(connection.provider), table, key_column, key_value, changes);
  return run_bounded(connection.provider, {statement}, 1, "The edit", cancel);
}

std::uint64_t delete_table_rows(LiveConnection& connection, const TableRef& table, const std::string& key_column,
                                const std::vector<core::RawJson>& key_values, const core::CancelToken& cancel) {
  refuse_on_read_only(connection, "deleting rows");
  refuse_unknown_columns_on_sqlite(connection.provider, table, {key_column}, cancel);
  const std::vector<RowStatement> statements =
      build_delete_statements(dialect_of(connection.provider), table, key_column, key_values);
  std::uint64_t keys = 0;
  for (const RowStatement& statement : statements) keys += statement.expected_rows.value_or(0);
  return run_bounded(connection.provider, statements, keys, "The delete", cancel);
}

std::vector<RowStatement> plan_row_changes(DbProvider& provider, const DmlChangeRequest& request,
                                           const core::CancelToken& cancel) {
  const std::vector<ColumnInfo> columns = read_columns(provider, request.table.schema, request.table.name, cancel);
  // New rows may carry members that name no column: their builder leaves
  // those out.
  std::vector<std::string_view> named;
  if (!request.updates.empty() || !request.deletes.empty()) named.push_back(request.pk_column);
  for (const DmlRowUpdate& update : request.updates) {
    for (const auto& [column, value] : update.changes.entries) named.push_back(column);
  }
  refuse_unknown_columns(columns, request.table, named);
  return build_row_change_statements(dialect_of(provider), request.table, request.pk_column, request.updates,
                                     request.deletes, request.inserts, columns);
}

std::vector<std::string> preview_row_changes(LiveConnection& connection, const DmlChangeRequest& request,
                                             const core::CancelToken& cancel) {
  return statement_previews(plan_row_changes(connection.provider, request, cancel));
}

std::vector<std::string> apply_row_changes(LiveConnection& connection, const DmlChangeRequest& request,
                                           const core::CancelToken& cancel) {
  refuse_on_read_only(connection, "applying row changes");
  const std::vector<RowStatement> statements = plan_row_changes(connection.provider, request, cancel);
  if (!statements.empty()) {
    run_in_engine_session(connection.provider, cancel,
                          [&](EngineSession& session) { run_row_statements_in_transaction(session, statements); });
  }
  return statement_previews(statements);
}

}  // namespace quorvel::db
