#pragma once
// One ODBC connection through the unixODBC driver manager: connection
// strings whose values cannot add attributes, login and query time-outs,
// plain and parameterised statements with every result set read to its end,
// and SQLCancel from another thread. Knows no engine: the SQL Server client
// builds on it, and the local PostgreSQL ODBC driver proves it in tests.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/values/bound_value.hpp"

namespace quorvel::db::odbc {

// One key and value of a connection string.
struct OdbcAttribute {
  std::string key{};
  std::string value{};
  // Brace the value even when it needs no braces: drivers read a braced
  // secret literally, where some decode %-escapes in a bare one.
  bool braced = false;
};

// The attributes as a connection string. A value holding ; { } = or
// blanks at its ends is braced, with each closing brace doubled, so no value
// can end its own attribute and add another. Throws std::invalid_argument for a key that is empty or holds
// anything but ASCII letters, digits, blanks and underscores, and for any
// text that holds a NUL character.
std::string build_connection_string(const std::vector<OdbcAttribute>& attributes);

// The kind of a cell as read from the driver, chosen by the column's SQL type.
enum class CellKind { kNull, kBool, kInt, kReal, kDouble, kGuid, kDecimal, kTimestamp, kDate, kTime, kText, kBytes, kOther };

// One value of a row. Only the fields of its kind are meaningful:
//   kBool/kInt: `integer`; kReal/kDouble: `number` (kReal holds a widened
//   32-bit float); kGuid: `text` holds the 16 bytes in display order;
//   kDecimal: `text` holds the driver's decimal text; kTimestamp/kDate/kTime:
//   the date and time fields, `nanos` the fraction of a second;
//   kText/kOther: `text` in UTF-8; kBytes: `text` holds the raw bytes.
struct Cell {
  CellKind kind = CellKind::kNull;
  std::int64_t integer = 0;
  double number = 0;
  std::string text{};
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanos = 0;
};

// A column of a result set as the driver describes it.
struct ColumnDescription {
  std::string name{};
  int sql_type = 0;
  std::string type_name{};  // the server's own name, e.g. "money", "datetime"
  int scale = 0;
};

// Receives what one request produced, in arrival order.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  // A result set begins.
  virtual void on_columns(const std::vector<ColumnDescription>& columns) = 0;
  // One row of the current result set. Returning false asks for the rest of
  // the rows to be read off and dropped unconverted.
  virtual bool wants_cells() = 0;
  virtual void on_row(std::vector<Cell> cells) = 0;
  virtual void on_dropped_row() = 0;
  // A statement without a result set reported a changed-row count.
  virtual void on_row_count(std::uint64_t count) = 0;
};

// A sink that only adds up the changed-row counts.
class CountingSink : public ResultSink {
 public:
  void on_columns(const std::vector<ColumnDescription>&) override {}
  bool wants_cells() override { return false; }
  void on_row(std::vector<Cell>) override {}
  void on_dropped_row() override {}
  void on_row_count(std::uint64_t count) override { total += count; }
  std::uint64_t total = 0;
};

// A driver or server failure: the SQLSTATE of the first diagnostic and the
// driver's messages joined by line feeds.
class OdbcError : public std::runtime_error {
 public:
  OdbcError(std::string sqlstate, const std::string& message, std::optional<std::int64_t> native_error = std::nullopt)
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)), native_error_(native_error) {}
  const std::string& sqlstate() const { return sqlstate_; }
  // The SQLSTATE and the server's native error number (SQL Server's message
  // number, 229 for a refused permission), as the error's server code.
  core::ServerCode server_code() const { return {.state = sqlstate_, .number = native_error_}; }
  // HYT00/HYT01: the driver's time-out ended the request.
  bool is_timeout() const { return sqlstate_ == "HYT00" || sqlstate_ == "HYT01"; }
  // HY008: SQLCancel ended the request.
  bool is_cancelled() const { return sqlstate_ == "HY008"; }

 private:
  std::string sqlstate_;
  std::optional<std::int64_t> native_error_;
};

// One open connection. Not thread-safe except `cancel`, which any thread may
// call while another runs a request.
class OdbcSession {
 public:
  // Connects with `connection_string` (never logged), waiting at most
  // `login_timeout_secs` (0: the driver's default) for the login. Throws
  // OdbcError with the driver's message.
  static std::unique_ptr<OdbcSession> open(const std::string& connection_string, std::uint32_t login_timeout_secs);
  ~OdbcSession();
  OdbcSession(const OdbcSession&) = delete;
  OdbcSession& operator=(const OdbcSession&) = delete;

  // The query time-out of later requests in seconds; 0 means none.
  void set_query_timeout(std::uint32_t secs) { query_timeout_secs_ = secs; }

  // Runs `sql` as sent and passes every result set, row and row count to
  // `sink`. Without `params` the text goes to the driver directly; with them
  // it is prepared and each value is bound in order to a `?` marker, typed
  // by its kind:
  //   null      the type the driver describes for the marker (varchar when it
  //             cannot say), so a NULL also fits binary and date columns
  //   bool      bit (0 or 1)
  //   integer   64-bit integer
  //   unsigned  64-bit integer; above its range an exact decimal(20, 0)
  //   real      double
  //   text      Unicode string (UTF-16), long text as a long Unicode string
  // Values never become part of the SQL text. Throws OdbcError; what the
  // sink received stays received.
  void execute(std::string_view sql, const std::vector<BoundValue>& params, ResultSink& sink);

  // Asks the driver to stop the request in flight (SQLCancel); nothing when
  // none runs. Safe from any thread; never throws.
  void cancel() noexcept;

 private:
  struct Handles;
  explicit OdbcSession(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
  std::uint32_t query_timeout_secs_ = 0;
  std::mutex statement_mutex_;  // guards the running statement handle in `handles_`
};

}  // namespace quorvel::db::odbc
