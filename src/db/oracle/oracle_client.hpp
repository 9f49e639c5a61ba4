#pragma once
// The seam between the Oracle adapter and Oracle's client library: settings
// of one connection, the values a row can hold, and a session that runs
// queries and statements. The real client is OCI, loaded at run time when
// the user has it installed (oci_client.cpp); tests use a fake.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/values/bound_value.hpp"
#include "db/model/engine.hpp"

namespace quorvel::db::oracle {

struct OracleSettings {
  std::string host{};
  std::uint16_t port = 1521;
  std::string service_name = "ORCL";
  std::string username{};
  std::string password{};
  bool tls = false;  // TCPS with the client's default trust
  std::uint32_t connect_timeout_secs = 30;
};

// The client settings of a connection: host unchanged, a blank database
// becoming the service "ORCL", TLS for the modes require and verify.
OracleSettings oracle_settings(std::string_view host, std::uint16_t port, std::string_view username,
                               std::string_view password, std::string_view database, SslMode ssl_mode);

// The Oracle Net connect descriptor of `settings`. Throws core::AppError
// (Connection) when the host or service name holds characters that the
// descriptor syntax gives a meaning to, so user text cannot add parameters.
std::string oracle_connect_descriptor(const OracleSettings& settings);

enum class OracleValueKind {
  kNull, kText, kBytes, kInteger, kFloat, kNumber, kDate, kTimestamp, kRowId, kBoolean,
  kLob, kJson, kVector, kCursor, kObject, kCollection
};

enum class LobForm { kInline, kLocator, kEmpty, kNull };

// One value of a row; only the fields of its kind are meaningful:
//   kText: `text`; kBytes: `text` holds the bytes; kInteger: `integer`;
//   kFloat: `number`; kNumber: `text` the decimal text, `max_negative` for
//   Oracle's maximum negative number; kDate/kTimestamp: the date fields,
//   `micros`, `tz_hours`/`tz_minutes`, `zoned` for a time stamp with its
//   time zone; kRowId: `rowid_parts` (object, file,
//   block, row); kBoolean: `integer` 0 or 1; kLob: `lob_form`, `length`;
//   kJson: `text` the document; kVector: `count` dimensions; kCursor:
//   `cursor_id`, `count` columns; kObject/kCollection: `text` the type name,
//   `count` attributes or elements. `cut`: the value was longer than the
//   buffer it was fetched into (a LONG, LONG RAW or JSON value past 64 KiB),
//   and `text` holds only its start.
struct OracleValue {
  OracleValueKind kind = OracleValueKind::kNull;
  std::string text{};
  std::int64_t integer = 0;
  double number = 0;
  bool max_negative = false;
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t micros = 0;
  int tz_hours = 0;
  int tz_minutes = 0;
  bool zoned = false;
  std::uint32_t rowid_parts[4] = {0, 0, 0, 0};
  LobForm lob_form = LobForm::kNull;
  std::uint64_t length = 0;
  std::uint32_t count = 0;
  std::uint16_t cursor_id = 0;
  bool cut = false;
};

// What describing a column of a user-defined type found: the type's name,
// whether it is a VARRAY or nested table rather than an object type, and
// its attribute count.
struct OracleObjectType {
  std::string name{};
  bool collection = false;
  std::uint32_t attributes = 0;
};

// One fetched instance of such a column: the top-level indicator of its
// null structure (-1 for a NULL instance) and, for a collection, the
// element count the client reports.
struct OracleObjectFetch {
  std::int16_t indicator = 0;
  std::int32_t elements = 0;
};

// The cell of an object or collection column. With a fetch: kNull for a
// NULL instance, else the type with its attribute count (objects) or its
// element count (collections, a negative count read as 0). Without one,
// because the type could not be described or its descriptor not pinned:
// the type with the attribute count, and 0 elements for a collection.
OracleValue oracle_object_value(const OracleObjectType& type, const std::optional<OracleObjectFetch>& fetch);

// A query's column names and rows, as many as the client fetched.
struct OracleRows {
  std::vector<std::string> columns{};
  std::vector<std::vector<OracleValue>> rows{};
};

// How a bound value travels to Oracle: NULL; an 8-byte integer (integers
// and booleans as 1/0); a binary double; or characters (text, and integers
// beyond the signed 64-bit range as their digits).
enum class OracleBindForm { kNull, kInteger, kDouble, kText };

struct OracleBind {
  OracleBindForm form = OracleBindForm::kNull;
  std::int64_t integer = 0;
  double real = 0;
  bool operator==(const OracleBind&) const = default;
};

// Why bytes that are not UTF-8 text are not bound (the end of
// `bytes_refusal`'s sentence).
inline constexpr std::string_view kOracleBytesRefusal =
    "which are not sent to Oracle: a character column would store a RAW as its hexadecimal text";

// The form of `value`, the statement's value number `position` (from 1);
// for kText the characters are `value.text` itself. Throws core::AppError
// (Query) for bytes that are not UTF-8 text (`bytes_refusal`).
OracleBind oracle_bind_of(const BoundValue& value, std::size_t position);

// A failure the client reported: the ORA- code and its message.
class OracleError : public std::runtime_error {
 public:
  OracleError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }
  // The ORA- number as the error's server code (none for the client's own
  // failures, code 0).
  core::ServerCode server_code() const {
    return code_ == 0 ? core::ServerCode{} : core::ServerCode{.number = code_};
  }
  // ORA-03156 (call time-out) and ORA-01013 (cancel): the request was cut.
  bool interrupted() const { return code_ == 3156 || code_ == 1013; }
  // The session itself is gone or unusable (lost network, killed session,
  // instance shut down, Oracle Net errors): it must not be used again.
  bool connection_lost() const {
    switch (code_) {
      case 28: case 1012: case 1033: case 1034: case 1089: case 1092: case 2396: case 3113: case 3114: case 3135:
        return true;
      default:
        return code_ >= 12150 && code_ <= 12699;
    }
  }

 private:
  int code_;
};

// The row limit that fetches every row a query gives: catalog reads, which
// a cap would cut short without a word. User queries keep their cap.
inline constexpr std::size_t kEveryOracleRow = std::numeric_limits<std::size_t>::max();

// Takes a query's rows as they are fetched.
class OracleRowReceiver {
 public:
  virtual ~OracleRowReceiver() = default;
  virtual void on_columns(const std::vector<std::string>& names) = 0;
  // False stops the fetch.
  virtual bool on_row(std::vector<OracleValue> row) = 0;
  // True to get CLOB and BLOB values as their contents (kText, kBytes),
  // read while the row is fetched, instead of their length (kLob). Asked
  // once, after `on_columns`.
  virtual bool wants_lob_contents() const { return false; }
};

// One open connection. Failures throw OracleError. `cancel` may be called
// from any thread; everything else from one thread at a time.
class OracleSession {
 public:
  virtual ~OracleSession() = default;
  // Limits each later round trip to `millis` (0: none).
  virtual void set_call_timeout(std::uint32_t millis) = 0;
  // Runs a query without bind values and hands each row to `receiver` as
  // it is fetched, so a long result is never held whole.
  virtual void query_each(std::string_view sql, OracleRowReceiver& receiver) = 0;
  // Runs a query without bind values; fetches at most `max_rows` rows
  // (kEveryOracleRow: all of them).
  OracleRows query(std::string_view sql, std::size_t max_rows);
  // Runs a statement without bind values; the changed-row count.
  virtual std::uint64_t execute(std::string_view sql) = 0;
  // Runs a statement with `params` bound to its placeholders by position
  // (:1, :2, ...); the changed-row count. Nothing is committed.
  virtual std::uint64_t execute_bound(std::string_view sql, const std::vector<BoundValue>& params) = 0;
  virtual void commit() = 0;
  virtual void rollback() = 0;
  virtual void cancel() noexcept = 0;
};

class OracleClient {
 public:
  virtual ~OracleClient() = default;
  // Throws core::AppError (Connection) with the sentence naming what to
  // install when the client library cannot be used; nothing otherwise.
  virtual void check_available() {}
  // Throws OracleError for a refused connection, core::AppError (Connection)
  // when no Oracle client library is installed.
  virtual std::unique_ptr<OracleSession> open(const OracleSettings& settings) = 0;
};

// The sentence given when no Oracle client library can be loaded.
inline constexpr std::string_view kOracleClientMissing =
    "Oracle connections need Oracle Instant Client (the Basic or Basic Light package) installed, with "
    "libclntsh.so on the library path (for example through LD_LIBRARY_PATH or ldconfig)";

// The OCI client; the library is looked for on first use.
std::shared_ptr<OracleClient> make_oci_client();

}  // namespace quorvel::db::oracle
