#pragma once
// A stand-in SQL Server client: records every request each session sends and
// plays back scripted result sets, row counts and failures.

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
  bool time_out = false;               // the driver's query time-out fires
};

// One request as the fake saw it.
struct FakeSqlServerRequest {
  int session = 0;        // 1 for the first session opened, and so on
  std::string kind{};     // "batch" or "executesql"
  std::string sql{};
  bool operator==(const FakeSqlServerRequest&) const = default;
};

class FakeSqlServer : public db::sqlserver::SqlServerClient {
 public:
  std::unique_ptr<db::sqlserver::SqlServerSession> open(const db::sqlserver::SqlServerSettings& settings) override;

  // Knobs.
  void respond(const std::string& sql, FakeSqlServerResponse response);
  void fail_open(std::string message);

  // What happened.
  std::vector<FakeSqlServerRequest> requests() const;
  std::vector<std::string> sql_sent() const;  // the texts alone, in order
  int sessions_opened() const;
  int cancels() const;
  std::optional<db::sqlserver::SqlServerSettings> last_settings() const;

 private:
  friend class FakeSqlServerSession;
  mutable std::mutex mutex_;
  std::map<std::string, FakeSqlServerResponse> responses_;
  std::vector<FakeSqlServerRequest> requests_;
  std::optional<std::string> open_failure_;
  std::optional<db::sqlserver::SqlServerSettings> last_settings_;
  int sessions_ = 0;
  int cancels_ = 0;
};

// Cells and columns in one line each, for tables of cases.
db::odbc::ColumnDescription fake_column(std::string name, std::string type_name = "int", int scale = 0);
db::odbc::Cell text_cell(std::string text);
db::odbc::Cell int_cell(std::int64_t value);
db::odbc::Cell bool_cell(bool value);
db::odbc::Cell null_cell();

}  // namespace quorvel::fakes
