#pragma once
// A stand-in SQL Server client: records every request each session sends and
// plays back scripted result sets, row counts and failures. Each session
// keeps its transaction depth from the texts BEGIN TRANSACTION, COMMIT
// TRANSACTION and ROLLBACK TRANSACTION and answers SELECT @@TRANCOUNT with
// it unless a test scripted that text, and a request may block until it is
// cancelled or its query time-out passes, as the driver's would.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlserver/sqlserver_client.hpp"

namespace quorvel::fakes {

struct FakeResultSet {
  std::vector<db::odbc::ColumnDescription> columns{};
  std::vector<std::vector<db::odbc::Cell>> rows{};
};

// What the server answers to one SQL text.
struct FakeSqlServerResponse {
  std::vector<FakeResultSet> result_sets{};
  std::vector<std::uint64_t> row_counts{};
  std::optional<std::string> error{};  // the server's message
  // The server's number for `error` (229: a permission was denied), which
  // the driver reports as the native error; none for a driver-side failure.
  std::optional<std::int64_t> error_number{};
  // The error also rolls back the session's transaction (a deadlock victim).
  bool error_ends_transaction = false;
  bool time_out = false;               // the driver's query time-out fires at once
  // The request hangs until SQLCancel (HY008) or until the query time-out
  // the session was given passes (HYT00); without a time-out only a cancel
  // ends it.
  bool hang = false;
};

// One request as the fake saw it. Only the first four fields take part in
// comparisons.
struct FakeSqlServerRequest {
  int session = 0;     // 1 for the first session opened, and so on
  std::string kind{};  // "batch", "executesql" or "bound"
  std::string sql{};
  std::vector<db::BoundValue> params{};  // "bound" requests only
  int open_transactions = 0;             // the session's transaction depth when the request arrived
  std::uint32_t query_timeout_secs = 0;  // the time-out the session had for it
  bool operator==(const FakeSqlServerRequest& other) const {
    return session == other.session && kind == other.kind && sql == other.sql && params == other.params;
  }
};

class FakeSqlServer : public db::sqlserver::SqlServerClient {
 public:
  std::unique_ptr<db::sqlserver::SqlServerSession> open(const db::sqlserver::SqlServerSettings& settings) override;

  // Knobs. An exact text wins over a prefix; among prefixes the longest wins.
  void respond(const std::string& sql, FakeSqlServerResponse response);
  void respond_starting(const std::string& prefix, FakeSqlServerResponse response);
  void fail_open(std::string message);

  // What happened.
  std::vector<FakeSqlServerRequest> requests() const;
  std::vector<std::string> sql_sent() const;  // the texts alone, in order
  int sessions_opened() const;
  int sessions_closed() const;
  int cancels() const;
  // Blocks until a request with exactly `sql` has arrived (at once when one
  // already has); lets a test act while that request is in flight.
  void wait_for_request(const std::string& sql) const;
  std::optional<db::sqlserver::SqlServerSettings> last_settings() const;

 private:
  friend class FakeSqlServerSession;
  std::optional<FakeSqlServerResponse> response_for(const std::string& sql) const;  // mutex_ held
  mutable std::mutex mutex_;
  std::condition_variable cancelled_;
  mutable std::condition_variable arrived_;
  std::map<std::string, FakeSqlServerResponse> responses_;
  std::map<std::string, FakeSqlServerResponse> prefix_responses_;
  std::vector<FakeSqlServerRequest> requests_;
  std::optional<std::string> open_failure_;
  std::optional<db::sqlserver::SqlServerSettings> last_settings_;
  int sessions_ = 0;
  int closed_ = 0;
  int cancels_ = 0;
};

// Cells and columns in one line each, for tables of cases.
db::odbc::ColumnDescription fake_column(std::string name, std::string type_name = "int", int scale = 0);
db::odbc::Cell text_cell(std::string text);
db::odbc::Cell int_cell(std::int64_t value);
db::odbc::Cell bool_cell(bool value);
db::odbc::Cell null_cell();
db::odbc::Cell stamp_cell(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanos);

}  // namespace quorvel::fakes
