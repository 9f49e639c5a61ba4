#pragma once
// One engine connection held for a run of statements that must share it: a
// change set in one transaction, a script. Statements run exactly as built
// (never split again), with their values bound. Each engine provides
//   void with_engine_session(XxxProvider&, const core::CancelToken&, const EngineSessionWork&);
// which takes the connection (SQLite: its lock; the pooled engines: one
// pooled connection), arms `cancel` to interrupt the statement in flight, and
// calls the work once. A connection left inside a transaction by a failure is
// rolled back or discarded, never handed out again with it open. The
// engines implement it; the provider's row operations use it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/model/row_sink.hpp"
#include "db/model/table_ref.hpp"
#include "db/values/bound_value.hpp"

namespace quorvel::db {

// What one statement did: whether it returned rows, and the rows it changed
// as the engine counts them (UPDATE: rows matched by its condition).
struct SessionOutcome {
  bool returned_rows = false;
  std::optional<std::uint64_t> rows_affected{};
  // The row set went past the row cap; rows beyond it were not kept.
  bool truncated = false;
};

class EngineSession {
 public:
  virtual ~EngineSession() = default;
  // Runs one statement with `params` bound to its placeholders. Throws
  // core::AppError (Query) with the engine's message.
  virtual SessionOutcome run(std::string_view sql, const std::vector<BoundValue>& params) = 0;
  // Runs one statement without values and hands its first row set to
  // `sink` row by row as the engine reads it, with no row cap; a statement
  // without rows calls nothing. Throws as `run`, and passes on what the sink
  // throws (a connection left in the middle of a result is not lent again).
  virtual void stream_rows(std::string_view sql, RowSink& sink) = 0;
  // Appends `rows` to `columns` of `table` in one bulk load, where the engine
  // has one that the table takes exactly as it takes an INSERT of the same
  // values; false, with nothing changed, where it has none. Throws as `run`
  // when the load fails, which changes nothing either.
  // Whether the engine has a bulk load at all; false spares the caller the
  // transaction around `bulk_insert`.
  virtual bool has_bulk_insert() const { return false; }
  virtual bool bulk_insert(const TableRef& /*table*/, const std::vector<std::string>& /*columns*/,
                           const std::vector<std::vector<BoundValue>>& /*rows*/) {
    return false;
  }
  // After a statement failed inside `begin()`: true when the server ended
  // the whole transaction with it (PostgreSQL after any error, InnoDB after
  // a deadlock), so the statements before it are gone; false when only the
  // failed statement was undone.
  virtual bool transaction_lost() = 0;
  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  // The server's id of the held session as the driver knows it (PostgreSQL:
  // the backend process id; MySQL and MariaDB: the connection id), or none
  // where the driver does not tell it. Sends nothing.
  virtual std::optional<std::string> server_session_id() const { return std::nullopt; }
};

using EngineSessionWork = std::function<void(EngineSession&)>;

}  // namespace quorvel::db

