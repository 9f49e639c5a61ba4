#include "db/sqlserver/sqlserver_executor.hpp"

#include <chrono>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/sql/sql_split.hpp"
#include "db/sql/statement_frame.hpp"
#include "db/model/table_types.hpp"
#include "db/pool/guarded_run.hpp"
#include "db/sqlserver/sqlserver_values.hpp"

namespace quorvel::db::sqlserver {
namespace {

using std::chrono::steady_clock;

// Sent before a session goes back to the pool: a run that left a
// transaction open must not hand it to the next holder.
constexpr std::string_view kResetSession = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";

// A row's cells as the JSON values the grid shows; a cell past the
// described columns is converted without a description.
std::vector<core::RawJson> row_to_json(const std::vector<odbc::Cell>& cells,
                                       const std::vector<odbc::ColumnDescription>& columns) {
  static const odbc::ColumnDescription kUnknown{};
  std::vector<core::RawJson> row;
  row.reserve(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    row.push_back(core::RawJson{sqlserver_cell_to_json(cells[i], i < columns.size() ? columns[i] : kUnknown)});
  }
  return row;
}

class RowCollector : public odbc::ResultSink {
 public:
  explicit RowCollector(RowSet& out) : out_(out) {}
  void on_columns(const std::vector<odbc::ColumnDescription>& columns) override {
    columns_ = columns;
    out_.columns.clear();
    for (const auto& column : columns) out_.columns.push_back(column.name);
  }
  bool wants_cells() override { return out_.rows.size() < kMaxResultRows; }
  void on_row(std::vector<odbc::Cell> cells) override {
    out_.rows.push_back(row_to_json(cells, columns_));
  }
  void on_dropped_row() override { out_.truncated = true; }
  void on_row_count(std::uint64_t) override {}

 private:
  RowSet& out_;
  std::vector<odbc::ColumnDescription> columns_;
};

// Hands the first row set of a batch to a RowSink: as value cells to a
// ValueRowSink, converted as the grid's rows are otherwise; later row sets
// are read past.
class StreamingSink : public odbc::ResultSink {
 public:
  explicit StreamingSink(RowSink& sink) : sink_(sink), value_sink_(dynamic_cast<ValueRowSink*>(&sink)) {}
  void on_columns(const std::vector<odbc::ColumnDescription>& columns) override {
    if (seen_columns_) {
      later_set_ = true;
      return;
    }
    seen_columns_ = true;
    columns_ = columns;
    std::vector<std::string> names;
    for (const auto& column : columns) names.push_back(column.name);
    sink_.on_columns(names);
  }
  bool wants_cells() override { return !later_set_; }
  void on_row(std::vector<odbc::Cell> cells) override {
    if (value_sink_ == nullptr) {
      sink_.on_row(row_to_json(cells, columns_));
      return;
    }
    ++rows_;
    static const odbc::ColumnDescription kUnknown{};
    texts_.resize(cells.size());
    values_.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const odbc::ColumnDescription& column = i < columns_.size() ? columns_[i] : kUnknown;
      const std::optional<ValueCell> value = sqlserver_value_cell(cells[i], column, texts_[i]);
      if (!value) throw value_read_error(column.name, rows_, "the float is not a finite number");
      values_[i] = *value;
    }
    value_sink_->on_value_row(values_);
  }
  void on_dropped_row() override {}
  void on_row_count(std::uint64_t) override {}

 private:
  RowSink& sink_;
  ValueRowSink* value_sink_;
  std::uint64_t rows_ = 0;
  // Reused from row to row: the texts made for one row's cells, and the cells.
  std::vector<std::string> texts_;
  std::vector<ValueCell> values_;
  std::vector<odbc::ColumnDescription> columns_;
  bool seen_columns_ = false;
  bool later_set_ = false;
};

// The ODBC query time-out is in whole seconds: round the time left up.
std::uint32_t whole_seconds_left(const core::Deadline& deadline) {
  auto left = deadline.remaining();
  if (!left) return 0;
  auto secs = (left->count() + 999) / 1000;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(secs, 1));
}

// A cancel, or the whole run's deadline, ends the run with its bare error;
// a statement's own time-out is that statement's failure.
bool is_bare_failure(const core::AppError& error, const core::Deadline& run_deadline) {
  return error.cancelled() || (error.timed_out() && run_deadline.expired());
}

pool::GuardHooks<SqlServerSession, odbc::OdbcError> run_hooks(std::uint32_t timeout_secs) {
  return {
      .set_time_limit =
          [](SqlServerSession& session, const core::Deadline& limit) {
            session.set_query_timeout(whole_seconds_left(limit));
          },
      .stopped = [](const odbc::OdbcError& error) { return error.is_timeout() || error.is_cancelled(); },
      // SQLSTATE class 08: the link to the server failed, so the session's
      // state is unknown.
      .session_lost = [](const odbc::OdbcError& error) { return error.sqlstate().starts_with("08"); },
      .reset =
          [timeout_secs](SqlServerSession& session) {
            session.set_query_timeout(effective_timeout_secs(timeout_secs));
            odbc::CountingSink ignored;
            session.run_batch(kResetSession, ignored);
          },
  };
}

// One run's hold on the pool, with the handle its statements are timed by.
struct Run {
  const SqlServerHandle& handle;
  pool::GuardedRun<SqlServerSession, odbc::OdbcError> calls;
};

// A run of `handle` under `deadline` for the whole run.
Run start_run(const SqlServerHandle& handle, const core::CancelToken& cancel, const core::Deadline& deadline) {
  return Run{.handle = handle,
             .calls = {.pool = *handle.pool, .cancel = cancel, .deadline = deadline,
                       .hooks = run_hooks(handle.timeout_secs)}};
}

bool takes_row_path(std::string_view stripped) {
  std::string word = statement_first_keyword(stripped, EngineKind::kSqlServer);
  return word == "EXEC" || statement_returns_rows(stripped, EngineKind::kSqlServer);
}

// Statements whose effect belongs to the session rather than to one call:
// sp_executesql would run them in a nested scope, losing a USE or SET and
// refusing a transaction left open at the end of the call.
bool is_session_statement(std::string_view stripped) {
  std::string word = statement_first_keyword(stripped, EngineKind::kSqlServer);
  return word == "BEGIN" || word == "COMMIT" || word == "ROLLBACK" || word == "SAVE" || word == "SET" ||
         word == "USE";
}

QueryResult run_statement(Run& run, std::string_view statement) {
  std::string_view stripped = strip_leading_comments(statement, EngineKind::kSqlServer);
  if (stripped.empty()) return QueryResult{.rows_affected = 0};
  const core::Deadline statement_deadline = timeout_deadline(run.handle.timeout_secs);
  if (takes_row_path(stripped)) {
    RowSet set;
    run.calls.guarded(statement_deadline, [&](SqlServerSession& session) {
      RowCollector collector(set);
      session.run_batch(stripped, collector);
    });
    return QueryResult{.columns = std::move(set.columns),
                       .rows = std::move(set.rows),
                       .is_select = true,
                       .truncated = set.truncated};
  }
  if (is_session_statement(stripped)) {
    std::string word = statement_first_keyword(stripped, EngineKind::kSqlServer);
    if (word == "SET" || word == "USE") run.calls.session_changed = true;
    std::uint64_t count = run.calls.guarded(statement_deadline, [&](SqlServerSession& session) {
      odbc::CountingSink counts;
      session.run_batch(stripped, counts);
      return counts.total;
    });
    return QueryResult{.rows_affected = count};
  }
  std::uint64_t count = run.calls.guarded(
      statement_deadline, [&](SqlServerSession& session) { return session.run_executesql(stripped); });
  return QueryResult{.rows_affected = count};
}

// Reads what a bound statement reported. The changed-row count is the last
// one reported: a trigger's own statements report theirs first, and the
// statement's count comes when it completes.
class BoundOutcome : public odbc::ResultSink {
 public:
  void on_columns(const std::vector<odbc::ColumnDescription>&) override { returned_rows = true; }
  bool wants_cells() override { return false; }
  void on_row(std::vector<odbc::Cell>) override {}
  void on_dropped_row() override {}
  void on_row_count(std::uint64_t count) override { rows_affected = count; }
  bool returned_rows = false;
  std::optional<std::uint64_t> rows_affected{};
};

// The engine session over one run's pooled session. Tracks whether a
// transaction it began may still be open, so the session is then closed
// instead of lent again.
class RunSession : public EngineSession {
 public:
  explicit RunSession(Run& run) : run_(run) {}

  SessionOutcome run(std::string_view sql, const std::vector<BoundValue>& params) override {
    if (params.empty()) {
      QueryResult result = run_statement(run_, sql);
      if (result.is_select) return SessionOutcome{.returned_rows = true};
      return SessionOutcome{.rows_affected = result.rows_affected};
    }
    // FreeTDS cannot say which column a placeholder fills, and SQL Server
    // converts a varbinary into a text column as other characters.
    refuse_bytes(params, "which are not sent to SQL Server: a text column would store them as other characters");
    BoundOutcome outcome;
    run_.calls.guarded(run_.calls.deadline, [&](SqlServerSession& session) { session.run_bound(sql, params, outcome); });
    return SessionOutcome{.returned_rows = outcome.returned_rows, .rows_affected = outcome.rows_affected};
  }

  void stream_rows(std::string_view sql, RowSink& sink) override {
    StreamingSink streaming(sink);
    try {
      run_.calls.guarded(run_.calls.deadline, [&](SqlServerSession& session) { session.run_batch(sql, streaming); });
    } catch (...) {
      // The batch may have stopped mid-result (the sink gave up): the
      // session is closed, not lent again.
      run_.calls.abandoned = true;
      throw;
    }
  }

  // With XACT_ABORT off (the server's default) a failed statement is mostly
  // undone on its own and the transaction goes on; a deadlock victim and
  // some batch-ending errors roll back the whole transaction instead.
  // The server then refuses a ROLLBACK, so none is sent for it.
  bool transaction_lost() override {
    const QueryResult result = run_statement(run_, "SELECT @@TRANCOUNT");
    const bool lost = result.rows.empty() || result.rows.front().empty() || result.rows.front().front().text == "0";
    if (lost) transaction_may_be_open_ = false;
    return lost;
  }

  void begin() override {
    // Counted as open before it is sent: a BEGIN that timed out may have
    // reached the server.
    transaction_may_be_open_ = true;
    send("BEGIN TRANSACTION");
  }

  void commit() override {
    commit_failed_ = true;
    send("COMMIT TRANSACTION");
    commit_failed_ = false;
    transaction_may_be_open_ = false;
  }

  void rollback() noexcept override {
    // After a failed COMMIT nothing follows it; the session is closed, and
    // the server ends the transaction with it.
    if (!transaction_may_be_open_ || commit_failed_ || run_.calls.abandoned) return;
    try {
      send("ROLLBACK TRANSACTION");
      transaction_may_be_open_ = false;
    } catch (...) {
      // The transaction may still be open: the session is closed instead.
      run_.calls.abandoned = true;
    }
  }

  bool transaction_may_be_open() const { return transaction_may_be_open_; }

 private:
  void send(std::string_view sql) {
    run_.calls.guarded(run_.calls.deadline, [&](SqlServerSession& session) {
      odbc::CountingSink ignored;
      session.run_batch(sql, ignored);
    });
  }

  Run& run_;
  bool transaction_may_be_open_ = false;
  bool commit_failed_ = false;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with dot-separated digit groups at `pos` (\d+(?:\.\d+)*); empty
// when no digit stands there.
std::string version_number_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && is_digit(text[end])) ++end;
  if (end == pos) return {};
  while (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
    ++end;
    while (end < text.size() && is_digit(text[end])) ++end;
  }
  return std::string(text.substr(pos, end - pos));
}

bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::shared_ptr<SqlServerPool> make_sqlserver_pool(std::shared_ptr<SqlServerClient> client,
                                                   SqlServerSettings settings) {
  pool::PoolSettings limits{.max_open = 5,
                            .acquire_timeout = std::chrono::seconds(effective_timeout_secs(settings.login_timeout_secs)),
                            .test_before_acquire = false};
  pool::PoolHooks<SqlServerSession> hooks;
  hooks.open = [client = std::move(client), settings = std::move(settings)](const core::Deadline&) {
    try {
      return client->open(settings);
    } catch (const odbc::OdbcError& error) {
      throw core::AppError::connection(error.what()).with_server_code(error.server_code());
    }
  };
  return pool::make_pool(limits, std::move(hooks));
}

std::vector<std::string> split_go_batches(std::string_view text) {
  std::vector<std::string> batches;
  std::string current;
  bool has_line = false;
  auto close_batch = [&] {
    auto trimmed = core::trim_unicode_white_space(current);
    if (!trimmed.empty()) batches.emplace_back(trimmed);
    current.clear();
    has_line = false;
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view trimmed = core::trim_unicode_white_space(line);
    if (trimmed.size() == 2 && (trimmed[0] == 'G' || trimmed[0] == 'g') && (trimmed[1] == 'O' || trimmed[1] == 'o')) {
      close_batch();
    } else {
      if (has_line) current.push_back('\n');
      current.append(line);
      has_line = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  close_batch();
  if (batches.empty()) {
    auto whole = core::trim_unicode_white_space(text);
    if (!whole.empty()) batches.emplace_back(whole);
  }
  std::vector<std::string> statements;
  for (const std::string& batch : batches) {
    for (std::string& statement : split_sql_statements(batch, EngineKind::kSqlServer)) {
      statements.push_back(std::move(statement));
    }
  }
  return statements;
}

RowSet sqlserver_query_rows(const SqlServerHandle& handle, std::string_view sql, const core::CancelToken& cancel) {
  Run run = start_run(handle, cancel, timeout_deadline(handle.timeout_secs));
  RowSet set;
  run.calls.guarded(run.calls.deadline, [&](SqlServerSession& session) {
    RowCollector collector(set);
    session.run_batch(sql, collector);
  });
  return set;
}

QueryResult sqlserver_execute_script(const SqlServerHandle& handle, std::string_view text,
                                     std::uint32_t timeout_secs, const core::CancelToken& cancel,
                                     const ProgressHook& progress) {
  std::vector<std::string> statements = split_go_batches(text);
  if (statements.empty()) return QueryResult{.rows_affected = 0};
  Run run = start_run(handle, cancel, timeout_deadline(timeout_secs));
  std::optional<QueryResult> row_set;
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (progress) progress(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(statements.size()), statements[i]);
    QueryResult result;
    try {
      result = run_statement(run, statements[i]);
    } catch (const core::AppError& error) {
      if (is_bare_failure(error, run.calls.deadline)) throw;
      throw core::AppError::query(format_statement_error(i, statements.size(), statements[i], error.display()))
          .with_server_code(error.server_code());
    }
    if (result.is_select) {
      row_set = std::move(result);
    } else {
      changed = saturating_add(changed, result.rows_affected.value_or(0));
    }
  }
  if (row_set) return std::move(*row_set);
  return QueryResult{.rows_affected = changed};
}

void sqlserver_with_session(const SqlServerHandle& handle, const core::CancelToken& cancel,
                            const EngineSessionWork& work) {
  Run run = start_run(handle, cancel, timeout_deadline(handle.timeout_secs));
  RunSession session(run);
  try {
    work(session);
  } catch (...) {
    session.rollback();
    if (session.transaction_may_be_open()) run.calls.abandoned = true;
    throw;
  }
  if (session.transaction_may_be_open()) run.calls.abandoned = true;
}

void sqlserver_run_in_transaction(const SqlServerHandle& handle, const std::vector<std::string>& statements,
                                  const core::CancelToken& cancel) {
  if (statements.empty()) return;
  sqlserver_with_session(handle, cancel, [&](EngineSession& session) {
    session.begin();
    try {
      for (const std::string& statement : statements) session.run(statement, {});
      session.commit();
    } catch (...) {
      session.rollback();
      throw;
    }
  });
}

std::optional<std::string> next_go_batch(GoBatchWalk& walk) {
  while (walk.next_batch >= walk.batches.size()) {
    if (walk.next_statement >= walk.statements.size()) return std::nullopt;
    walk.batches = split_go_batches(walk.statements[walk.next_statement++]);
    walk.next_batch = 0;
  }
  return std::move(walk.batches[walk.next_batch++]);
}

std::string sqlserver_version_from_banner(std::string_view banner) {
  std::string_view text = core::trim_unicode_white_space(banner);
  std::string lower = core::ascii_lower(text);
  constexpr std::string_view kProduct = "microsoft sql server ";
  for (std::size_t at = lower.find(kProduct); at != std::string::npos; at = lower.find(kProduct, at + 1)) {
    std::string number = version_number_at(text, at + kProduct.size());
    if (!number.empty()) return number;
  }
  for (std::size_t dash = text.find('-'); dash != std::string_view::npos; dash = text.find('-', dash + 1)) {
    std::size_t pos = dash + 1;
    if (pos >= text.size() || !is_ascii_blank(text[pos])) continue;
    while (pos < text.size() && is_ascii_blank(text[pos])) ++pos;
    std::string number = version_number_at(text, pos);
    if (!number.empty()) return number;
  }
  return "unknown";
}

}  // namespace quorvel::db::sqlserver
