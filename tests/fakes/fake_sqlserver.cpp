/*
 * Plays a SQL Server whose answers are scripted by exact SQL text or by prefix. Every statement
 * goes through take, which records it, picks the response, then hangs, throws or returns it;
 * batches and bound statements are then played into the caller's sink. Each session keeps its own
 * transaction count and time-out, while scripts, records and counters sit in the shared
 * FakeSqlServer under its mutex.
 */
#include "fakes/fake_sqlserver.hpp"

#include <chrono>

namespace quorvel::fakes {

class FakeSqlServerSession : public db::sqlserver::SqlServerSession {
 public:
  FakeSqlServerSession(FakeSqlServer& server, int id) : server_(server), id_(id) {}
  // Touches the server on the way out, so every session must be destroyed before the FakeSqlServer
  // that opened it.
  ~FakeSqlServerSession() override {
    std::lock_guard lock(server_.mutex_);
    ++server_.closed_;
  }
  void set_query_timeout(std::uint32_t secs) override { timeout_ = secs; }
  void run_batch(std::string_view sql, db::odbc::ResultSink& sink) override { play(take("batch", sql, {}), sink); }
  std::uint64_t run_executesql(std::string_view sql) override {
    FakeSqlServerResponse response = take("executesql", sql, {});
    std::uint64_t total = 0;
    // Row counts of all statements are added up, so {2, 3} gives 5; scripted result sets are
    // ignored here.
    for (std::uint64_t count : response.row_counts) total += count;
    return total;
  }
  void run_bound(std::string_view sql, const std::vector<db::BoundValue>& params,
                 db::odbc::ResultSink& sink) override {
    play(take("bound", sql, params), sink);
  }
  void cancel() noexcept override {
    std::lock_guard lock(server_.mutex_);
    ++server_.cancels_;
    // Set under the same mutex the hanging call waits with, so the wake-up cannot slip between its
    // check and its wait.
    cancel_requested_ = true;
    server_.cancelled_.notify_all();
  }

 private:
  static void play(const FakeSqlServerResponse& response, db::odbc::ResultSink& sink) {
    for (const FakeResultSet& set : response.result_sets) {
      sink.on_columns(set.columns);
      for (const auto& row : set.rows) {
        // Asked again for each row, so a sink can stop wanting cells midway and still be told of
        // every row.
        if (sink.wants_cells()) {
          sink.on_row(row);
        } else {
          sink.on_dropped_row();
        }
      }
    }
    // Row counts come after all result sets, not between them.
    for (std::uint64_t count : response.row_counts) sink.on_row_count(count);
  }

  FakeSqlServerResponse take(const char* kind, std::string_view sql, const std::vector<db::BoundValue>& params) {
    std::unique_lock lock(server_.mutex_);
    const std::string text(sql);
    // Holds the state before the statement takes effect: the record of a first BEGIN TRANSACTION
    // shows 0 open transactions, the one after it 1.
    server_.requests_.push_back({.session = id_,
                                 .kind = kind,
                                 .sql = text,
                                 .params = params,
                                 .open_transactions = transactions_,
                                 .query_timeout_secs = timeout_});
    // The mutex stays held from here until a hanging call starts to wait. A test woken by
    // wait_for_request therefore finds that call already waiting, and its cancel is not lost.
    server_.arrived_.notify_all();
    std::optional<FakeSqlServerResponse> scripted = server_.response_for(text);
    // Answered from the session's own count unless a script matches; a prefix script for "SELECT"
    // would win over it.
    if (!scripted && text == "SELECT @@TRANCOUNT") {
      scripted = FakeSqlServerResponse{
          .result_sets = {{.columns = {fake_column("", "int", 0)}, .rows = {{int_cell(transactions_)}}}}};
    }
    FakeSqlServerResponse response = std::move(scripted).value_or(FakeSqlServerResponse{});
    // Drops a cancel that arrived while nothing was running, so that it cannot end this call.
    cancel_requested_ = false;
    if (response.hang) {
      auto cancelled = [&] { return cancel_requested_; };
      // A time-out of 0 means no limit, so only cancel ends the wait. Otherwise wait_for gives
      // false when the seconds run out with no cancel, and the call fails as timed out rather than
      // cancelled.
      if (timeout_ == 0) {
        server_.cancelled_.wait(lock, cancelled);
      } else if (!server_.cancelled_.wait_for(lock, std::chrono::seconds(timeout_), cancelled)) {
        throw db::odbc::OdbcError("HYT00", "[FreeTDS][SQL Server]Query timeout expired");
      }
      throw db::odbc::OdbcError("HY008", "[FreeTDS][SQL Server]Operation canceled");
    }
    // Fails at once, whatever time-out the session has; a hanging response waits the real seconds
    // instead.
    if (response.time_out) throw db::odbc::OdbcError("HYT00", "[FreeTDS][SQL Server]Query timeout expired");
    if (response.error) {
      // Without this flag the transaction count survives the error. The throw also skips the
      // counting below, so a COMMIT scripted to fail leaves its transaction open.
      if (response.error_ends_transaction) transactions_ = 0;
      throw db::odbc::OdbcError("42000", *response.error, response.error_number);
    }
    // Only these exact texts are counted, scripted or not. Two BEGINs give 2, a COMMIT then leaves
    // 1, and a ROLLBACK ends them all at once with 0.
    if (text == "BEGIN TRANSACTION") {
      ++transactions_;
    } else if (text == "COMMIT TRANSACTION" && transactions_ > 0) {
      --transactions_;
    } else if (text == "ROLLBACK TRANSACTION" || text == "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION") {
      transactions_ = 0;
    }
    return response;
  }

  FakeSqlServer& server_;
  int id_;
  std::uint32_t timeout_ = 0;
  int transactions_ = 0;           // guarded by server_.mutex_
  bool cancel_requested_ = false;  // guarded by server_.mutex_
};

// The caller must hold mutex_; take already does, and locking again here would deadlock. An exact
// script beats any prefix.
std::optional<FakeSqlServerResponse> FakeSqlServer::response_for(const std::string& sql) const {
  if (auto found = responses_.find(sql); found != responses_.end()) return found->second;
  const FakeSqlServerResponse* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [prefix, response] : prefix_responses_) {
    // The longest matching prefix wins: with "SELECT" and "SELECT name" scripted, "SELECT name
    // FROM t" gets the second. The null test lets a prefix of length 0 match when nothing else
    // has.
    if (sql.starts_with(prefix) && (best == nullptr || prefix.size() > best_length)) {
      best = &response;
      best_length = prefix.size();
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::unique_ptr<db::sqlserver::SqlServerSession> FakeSqlServer::open(const db::sqlserver::SqlServerSettings& settings) {
  std::lock_guard lock(mutex_);
  // Stored before the failure check, so the settings of a refused attempt can be inspected too.
  // Such an attempt does not count as an opened session.
  last_settings_ = settings;
  if (open_failure_) throw db::odbc::OdbcError("08001", *open_failure_);
  return std::make_unique<FakeSqlServerSession>(*this, ++sessions_);
}

void FakeSqlServer::respond(const std::string& sql, FakeSqlServerResponse response) {
  std::lock_guard lock(mutex_);
  responses_[sql] = std::move(response);
}

void FakeSqlServer::respond_starting(const std::string& prefix, FakeSqlServerResponse response) {
  std::lock_guard lock(mutex_);
  prefix_responses_[prefix] = std::move(response);
}

void FakeSqlServer::fail_open(std::string message) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(message);
}

std::vector<FakeSqlServerRequest> FakeSqlServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeSqlServer::sql_sent() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& request : requests_) out.push_back(request.sql);
  return out;
}

int FakeSqlServer::sessions_opened() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

int FakeSqlServer::sessions_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void FakeSqlServer::wait_for_request(const std::string& sql) const {
  std::unique_lock lock(mutex_);
  // Looks through the whole record, so a request that came earlier returns at once. There is no
  // time limit: if the text is never sent, this blocks for good.
  arrived_.wait(lock, [&] {
    for (const auto& request : requests_)
      if (request.sql == sql) return true;
    return false;
  });
}

int FakeSqlServer::cancels() const {
  std::lock_guard lock(mutex_);
  return cancels_;
}

std::optional<db::sqlserver::SqlServerSettings> FakeSqlServer::last_settings() const {
  std::lock_guard lock(mutex_);
  return last_settings_;
}

db::odbc::ColumnDescription fake_column(std::string name, std::string type_name, int scale) {
  // sql_type is 0 whatever type_name says, so code under test can tell these columns apart only by
  // type name.
  return db::odbc::ColumnDescription{.name = std::move(name), .sql_type = 0, .type_name = std::move(type_name), .scale = scale};
}

db::odbc::Cell text_cell(std::string text) {
  return db::odbc::Cell{.kind = db::odbc::CellKind::kText, .text = std::move(text)};
}

db::odbc::Cell int_cell(std::int64_t value) {
  return db::odbc::Cell{.kind = db::odbc::CellKind::kInt, .integer = value};
}

db::odbc::Cell bool_cell(bool value) {
  // The truth value travels in the integer field as 1 or 0; only the kind sets it apart from
  // int_cell.
  return db::odbc::Cell{.kind = db::odbc::CellKind::kBool, .integer = value ? 1 : 0};
}

db::odbc::Cell null_cell() { return db::odbc::Cell{}; }

db::odbc::Cell stamp_cell(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanos) {
  return db::odbc::Cell{.kind = db::odbc::CellKind::kTimestamp, .year = year, .month = month, .day = day,
                        .hour = hour, .minute = minute, .second = second, .nanos = nanos};
}

}  // namespace quorvel::fakes
