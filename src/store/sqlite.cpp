/*
 * Wraps the SQLite C API so that failed calls surface as exceptions and destructors release the
 * handles. A Statement is compiled on a Database, bound, stepped until `step` returns false and
 * read column by column between steps; the free functions run that sequence for the common
 * one-shot queries. Statement and Transaction hold a reference to their Database, so it must stay
 * in place and outlive them. Parameters count from 1, result columns from 0.
 */
#include "store/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/app_error.hpp"
#include "db/sqlite/sqlite_library.hpp"

namespace quorvel::store {
namespace {

// The message lives in the connection and the next call on it may replace it, so this has to run
// straight after the failure. The handle is null when SQLite could not allocate the connection at
// all.
[[noreturn]] void fail(sqlite3* db) { throw core::AppError::store(db ? sqlite3_errmsg(db) : "out of memory"); }

std::string_view storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

SqlValue sql_text_or_null(const std::optional<std::string>& text) {
  if (text) return *text;
  return std::monostate{};
}

Database Database::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  db::prepare_sqlite_library();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // Ownership is taken before the result is checked: SQLite usually hands back a handle even when
  // opening fails, and the destructor then closes it as `fail` throws.
  Database opened(db);
  if (rc != SQLITE_OK) fail(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  // SQLite keeps foreign key enforcement per connection, not in the file, so it has to be switched
  // on at each open.
  opened.execute_batch("PRAGMA foreign_keys = ON");
  return opened;
}

Database::Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // The handle held until now would leak if it were overwritten without closing. The source is
    // set to null afterwards, so only one object ever closes the handle it gave up.
    if (db_) sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

void Database::execute_batch(std::string_view sql) {
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_);
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string Database::last_error() const { return sqlite3_errmsg(db_); }

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
  // The explicit length means `sql` needs no terminator. Only the first statement in the text is
  // compiled, so several statements have to go through `execute_batch`.
  if (sqlite3_prepare_v2(db.raw(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    fail(db.raw());
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind_all(const std::vector<SqlValue>& params) {
  const int expected = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<int>(params.size()) != expected) {
    throw core::AppError::store(
        fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", params.size(), expected));
  }
  for (int i = 0; i < expected; ++i) {
    const SqlValue& value = params[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt_, i + 1, *number);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so `params` may be a temporary that is gone
      // before the first step.
      rc = sqlite3_bind_text(stmt_, i + 1, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt_, i + 1);
    }
    if (rc != SQLITE_OK) fail(db_.raw());
  }
  return *this;
}

void Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_.raw());
}

void Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_.raw());
}

void Statement::bind_double(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_.raw());
}

void Statement::bind_text(int index, std::string_view text) {
  // A view with no bytes may have no address, which SQLite would take for NULL.
  const char* bytes = text.data() ? text.data() : "";
  if (sqlite3_bind_text64(stmt_, index, bytes, text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    fail(db_.raw());
  }
}

// sqlite3_reset returns the error of the preceding step again; `step` has already thrown it, so
// the result is dropped here.
void Statement::reset() { sqlite3_reset(stmt_); }

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_.raw());
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

bool Statement::is_text(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_TEXT; }

void Statement::throw_column_type(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  throw core::AppError::store(fmt::format("Invalid column type {} at index: {}, name: {}",
                                         storage_type_name(sqlite3_column_type(stmt_, column)), column,
                                         name ? name : ""));
}

std::int64_t Statement::column_int64(int column) const {
  // SQLite would convert silently, turning the text "abc" into 0, so the storage type is checked
  // before the value is read.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) throw_column_type(column);
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::column_text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) throw_column_type(column);
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

std::int64_t sqlite_execute(Database& db, std::string_view sql, const std::vector<SqlValue>& params) {
  Statement statement(db, sql);
  statement.bind_all(params);
  statement.step();
  // SQLite counts the last completed INSERT, UPDATE or DELETE, so after another kind of statement
  // this is still the earlier count.
  return db.changes();
}

std::int64_t query_int64(Database& db, std::string_view sql, const std::vector<SqlValue>& params) {
  Statement statement(db, sql);
  statement.bind_all(params);
  if (!statement.step()) throw core::AppError::store(std::string(kNoRowsMessage));
  return statement.column_int64(0);
}

std::vector<std::string> query_text_column(Database& db, std::string_view sql, const std::vector<SqlValue>& params) {
  Statement statement(db, sql);
  statement.bind_all(params);
  std::vector<std::string> values;
  while (statement.step()) {
    if (statement.is_text(0)) values.push_back(statement.column_text(0));
  }
  return values;
}

bool column_exists(Database& db, std::string_view table, std::string_view column) {
  Statement statement(db, fmt::format("PRAGMA table_info({})", table));
  while (statement.step()) {
    if (statement.is_text(1) && statement.column_text(1) == column) return true;
  }
  return false;
}

// IMMEDIATE takes the write lock now, so waiting for another writer happens here and not half-way
// through. SQLite does not nest BEGIN: a second Transaction on the same connection throws.
Transaction::Transaction(Database& db) : db_(db) { db_.execute_batch("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // Calls SQLite directly because `execute_batch` could throw, which a destructor must not do.
  if (open_) sqlite3_exec(db_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.execute_batch("COMMIT");
  // Cleared only after COMMIT succeeded; when it throws, the destructor still rolls back.
  open_ = false;
}

}  // namespace quorvel::store
