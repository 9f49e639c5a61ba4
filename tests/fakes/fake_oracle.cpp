/*
 * Plays an Oracle server whose answers are looked up by the exact SQL text. Each session call
 * except cancel and the time-out setter goes through take, which records it, then throws the
 * scripted failure or returns the scripted rows and count. Sessions keep their records in the
 * FakeOracle that opened them, under its mutex, and one condition variable links blocked calls,
 * cancels and waiting tests.
 */
#include "fakes/fake_oracle.hpp"

#include <charconv>

namespace quorvel::fakes {

namespace {

// The code the client reports with a scripted failure.
int scripted_oracle_error_code(const FakeOracleResponse& response) {
  // Without an error_code the response must hold an error, since its text is read next; take calls
  // this only when it does.
  if (response.error_code) return *response.error_code;
  const std::string_view text = *response.error;
  int code = 0;
  if (text.starts_with("ORA-") && text.size() > 4) {
    // Parsing stops at the first character that is no digit, so "ORA-01017: denied" gives 1017,
    // while "ORA-x" fails and falls through to 942.
    const auto [end, failure] = std::from_chars(text.data() + 4, text.data() + text.size(), code);
    if (failure == std::errc() && end != text.data() + 4) return code;
  }
  return 942;
}

}  // namespace

class FakeOracleSession : public db::oracle::OracleSession {
 public:
  FakeOracleSession(FakeOracle& server, int id) : server_(server), id_(id) {}
  void set_call_timeout(std::uint32_t millis) override {
    std::lock_guard lock(server_.mutex_);
    server_.call_timeouts_.push_back(millis);
  }
  void query_each(std::string_view sql, db::oracle::OracleRowReceiver& receiver) override {
    // A scripted failure throws here, before the receiver has seen any columns. The rows are a
    // copy of the script, so they can be moved out below and the same query can be played again.
    db::oracle::OracleRows rows = take("query", sql).rows;
    receiver.on_columns(rows.columns);
    {
      std::lock_guard lock(server_.mutex_);
      server_.lob_contents_asked_.push_back(receiver.wants_lob_contents());
    }
    // The mutex is not held while rows are delivered, so a receiver may cancel or query the fake
    // from on_row. Returning false drops the remaining rows.
    for (auto& row : rows.rows) {
      if (!receiver.on_row(std::move(row))) break;
    }
  }
  std::uint64_t execute(std::string_view sql) override { return take("execute", sql).count; }
  std::uint64_t execute_bound(std::string_view sql, const std::vector<db::BoundValue>& params) override {
    return take("execute", sql, params).count;
  }
  void commit() override {
    // take locks the mutex itself and lets it go on return, so the lock below must come after it.
    // The commit is thus on record even when it fails.
    take("commit", "");
    std::lock_guard lock(server_.mutex_);
    if (server_.commit_failure_) throw db::oracle::OracleError(1, *server_.commit_failure_);
  }
  void rollback() override { take("rollback", ""); }
  // Marks only this session as broken off, but wakes every waiter, because blocked calls of other
  // sessions and wait_for_blocked_call share the condition variable.
  void cancel() noexcept override {
    std::lock_guard lock(server_.mutex_);
    server_.calls_.push_back({.session = id_, .kind = "cancel"});
    broken_off_ = true;
    server_.changed_.notify_all();
  }

 private:
  FakeOracleResponse take(const char* kind, std::string_view sql, const std::vector<db::BoundValue>& params = {}) {
    std::unique_lock lock(server_.mutex_);
    // Recorded before the outcome is chosen, so failed and blocked calls show up in calls() too.
    server_.calls_.push_back({.session = id_, .kind = kind, .sql = std::string(sql), .params = params});
    auto found = server_.responses_.find(std::string(sql));
    // SQL with no script succeeds with no rows and a count of 0.
    FakeOracleResponse response = found == server_.responses_.end() ? FakeOracleResponse{} : found->second;
    if (response.time_out) throw db::oracle::OracleError(3156, "ORA-03156: OCI call timed out");
    if (response.block_until_cancel) {
      ++server_.blocked_calls_;
      server_.changed_.notify_all();
      // Waiting releases the mutex, which lets cancel in from another thread. A cancel that came
      // earlier still counts and ends the wait at once; the flag is then cleared so that one
      // cancel ends one blocked call.
      server_.changed_.wait(lock, [&] { return broken_off_; });
      broken_off_ = false;
      throw db::oracle::OracleError(1013, "ORA-01013: user requested cancel of current operation");
    }
    if (response.error) throw db::oracle::OracleError(scripted_oracle_error_code(response), *response.error);
    return response;
  }
  FakeOracle& server_;
  int id_;
  bool broken_off_ = false;  // guarded by the server's mutex
};

std::unique_ptr<db::oracle::OracleSession> FakeOracle::open(const db::oracle::OracleSettings&) {
  // Session ids start at 1. The session keeps a reference to this fake, which must outlive it.
  std::lock_guard lock(mutex_);
  return std::make_unique<FakeOracleSession>(*this, ++sessions_);
}

void FakeOracle::respond(const std::string& sql, FakeOracleResponse response) {
  std::lock_guard lock(mutex_);
  responses_[sql] = std::move(response);
}

void FakeOracle::fail_commit(std::string message) {
  std::lock_guard lock(mutex_);
  // Stays in force for every later commit of all sessions.
  commit_failure_ = std::move(message);
}

std::vector<FakeOracleCall> FakeOracle::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<bool> FakeOracle::lob_contents_asked() const {
  std::lock_guard lock(mutex_);
  return lob_contents_asked_;
}

std::vector<std::string> FakeOracle::queries() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& call : calls_)
    if (call.kind == "query") out.push_back(call.sql);
  return out;
}

std::vector<std::uint32_t> FakeOracle::call_timeouts() const {
  std::lock_guard lock(mutex_);
  return call_timeouts_;
}

void FakeOracle::wait_for_blocked_call() {
  std::unique_lock lock(mutex_);
  // The counter is never lowered, so after the first blocked call this returns immediately.
  changed_.wait(lock, [&] { return blocked_calls_ > 0; });
}

int FakeOracle::sessions_opened() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

db::oracle::OracleValue ora_text(std::string text) {
  return db::oracle::OracleValue{.kind = db::oracle::OracleValueKind::kText, .text = std::move(text)};
}

db::oracle::OracleValue ora_number(std::string text) {
  return db::oracle::OracleValue{.kind = db::oracle::OracleValueKind::kNumber, .text = std::move(text)};
}

db::oracle::OracleValue ora_null() { return db::oracle::OracleValue{}; }

db::oracle::OracleValue ora_moment(db::oracle::OracleValueKind kind, std::uint32_t micros, bool zoned, int tz_hours,
                                   int tz_minutes) {
  return db::oracle::OracleValue{.kind = kind, .year = 2024, .month = 2, .day = 29, .hour = 23, .minute = 59,
                                 .second = 58, .micros = micros, .tz_hours = tz_hours, .tz_minutes = tz_minutes,
                                 .zoned = zoned};
}

}  // namespace quorvel::fakes
