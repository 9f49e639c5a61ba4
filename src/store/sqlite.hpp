#pragma once
// A thin layer over the SQLite C API for the local store: one owned
// connection, prepared statements with positional parameters, typed column
// reads and a transaction guard. Every failure throws core::AppError (Store)
// carrying SQLite's own message. Not thread-safe: callers serialise use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::store {

// A parameter or column value: NULL, an integer or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;

// The value of an optional text: the text, or NULL.
SqlValue sql_text_or_null(const std::optional<std::string>& text);

// The message of a single-row query that found nothing.
inline constexpr std::string_view kNoRowsMessage = "Query returned no rows";

class Database {
 public:
  // Opens (creating when absent) the file read-write, URI names allowed,
  // without SQLite's own mutex, extended result codes on, a 5,000 ms busy
  // timeout and foreign keys on.
  static Database open(const std::filesystem::path& file);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();  // closes; a close error is ignored

  sqlite3* raw() const { return db_; }
  // Runs one or more statements without parameters.
  void execute_batch(std::string_view sql);
  std::int64_t changes() const;
  // True while an explicit transaction is open on this connection.
  bool in_transaction() const;
  // SQLite's message for the last failure on this connection.
  std::string last_error() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Database& db, std::string_view sql);
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds `params` to ?1..?N; a count that differs from the statement's
  // parameter count is an error.
  Statement& bind_all(const std::vector<SqlValue>& params);
  // Binds one parameter (1-based) without building a SqlValue, for loops
  // that insert many rows. `bind_text` does not copy: the bytes must stay
  // alive until the next step or reset.
  void bind_null(int index);
  void bind_int64(int index, std::int64_t value);
  void bind_double(int index, double value);
  void bind_text(int index, std::string_view text);
  // Makes the statement ready to step again; bindings stay.
  void reset();
  // Steps once: true when a row is available. Errors met while stepping
  // through rows are thrown, never taken for the end of the rows.
  bool step();

  bool is_null(int column) const;
  bool is_text(int column) const;
  // Integer column; NULL or another storage type is an error.
  std::int64_t column_int64(int column) const;
  // Text column; NULL or another storage type is an error.
  std::string column_text(int column) const;
  // Text column where NULL reads as none.
  std::optional<std::string> column_optional_text(int column) const;

 private:
  [[noreturn]] void throw_column_type(int column) const;
  Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Prepares `sql`, binds `params` in order, steps once and finalises; the
// number of rows changed.
std::int64_t sqlite_execute(Database& db, std::string_view sql, const std::vector<SqlValue>& params = {});

// The first row's first column as an integer; no row is "Query returned no rows".
std::int64_t query_int64(Database& db, std::string_view sql, const std::vector<SqlValue>& params = {});

// Every row's first column as text; rows whose column is not text are skipped.
std::vector<std::string> query_text_column(Database& db, std::string_view sql, const std::vector<SqlValue>& params);

// True when `table` has a column named exactly `column`.
bool column_exists(Database& db, std::string_view table, std::string_view column);

// BEGIN IMMEDIATE on construction; rolled back on destruction unless
// committed, so a failure half-way leaves the file as it was.
class Transaction {
 public:
  explicit Transaction(Database& db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace quorvel::store
