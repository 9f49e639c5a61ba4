/*
 * Opens a new connection for each call, runs the SQL, and leaves closing to owning pointers, so an
 * exception releases everything too. No transaction or temporary table carries over from one call
 * to the next.
 */
#include "support/sqlite_rows.hpp"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace quorvel::testing {
namespace {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

std::unique_ptr<sqlite3, Closer> open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Owned before the check, because SQLite usually returns a handle even when opening fails, and
  // that handle must still be closed.
  std::unique_ptr<sqlite3, Closer> owned(db);
  if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  // Waits up to 5 seconds for a lock held by another connection instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  return owned;
}

}  // namespace

std::vector<Row> sqlite_rows(const std::filesystem::path& file, std::string_view sql) {
  auto db = open(file);
  sqlite3_stmt* raw = nullptr;
  // Compiles only the first statement in `sql`; sqlite_exec is the one that runs several.
  if (sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  std::vector<Row> rows;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(raw); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
      row.push_back(text ? std::string(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  // The loop ends on completion and on an error alike, so partial rows are discarded by throwing
  // here.
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db.get()));
  return rows;
}

void sqlite_exec(const std::filesystem::path& file, std::string_view sql) {
  auto db = open(file);
  // The copy supplies the terminating zero that sqlite3_exec needs and a string_view doesn't
  // promise.
  if (sqlite3_exec(db.get(), std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db.get()));
  }
}

}  // namespace quorvel::testing
