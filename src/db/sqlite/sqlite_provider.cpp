#include "db/sqlite/sqlite_provider.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string_view>
#include <filesystem>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/unicode_text.hpp"
#include "db/sqlite/sqlite_ops.hpp"
#include "db/sql/sql_split.hpp"
#include "db/sqlite/sqlite_blocking.hpp"
#include "db/sqlite/sqlite_connection.hpp"
#include "db/sqlite/sqlite_statements.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {

namespace {

struct HandleCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using OwnedHandle = std::unique_ptr<sqlite3, HandleCloser>;

// Pragmas a read-only connection may run: they read the schema or check the
// file. Any other pragma is refused when it carries a value, and those that
// act without one (optimize, wal_checkpoint, incremental_vacuum,
// shrink_memory...) are refused too unless they only report a setting.
constexpr std::array<std::string_view, 16> kAuthorizedReadPragmas{
    "table_info",      "table_xinfo",     "table_list",   "index_list",  "index_info",     "index_xinfo",
    "foreign_key_list", "foreign_key_check", "database_list", "collation_list", "function_list", "module_list",
    "pragma_list",     "compile_options", "integrity_check", "quick_check"};
constexpr std::array<std::string_view, 14> kSettingPragmas{
    "user_version", "schema_version", "application_id", "page_size",   "page_count", "freelist_count", "encoding",
    "journal_mode", "foreign_keys",   "query_only",     "data_version", "auto_vacuum", "cache_size",   "busy_timeout"};
// Functions that reach outside the file or change the engine.
constexpr std::array<std::string_view, 5> kDeniedFunctions{"load_extension", "writefile", "readfile", "edit",
                                                          "fts3_tokenizer"};

bool names_one_of(std::span<const std::string_view> list, const char* name) {
  if (name == nullptr) return false;
  return std::find(list.begin(), list.end(), core::ascii_lower(name)) != list.end();
}

// The authorizer of a read-only connection: reads only. Every write,
// schema change, ATTACH (also the one VACUUM INTO makes), transaction,
// writing pragma and outside-reaching function is denied while the
// statement is prepared, so nothing of it runs.
int read_only_authorizer(void*, int action, const char* first, const char* second, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      return names_one_of(kDeniedFunctions, second) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_UPDATE:
      // Preparing the first read of a pragma table (pragma_table_info(...))
      // checks an update of the schema table that never runs; the file is
      // read-only and defensive mode keeps the schema table unwritable.
      return first != nullptr && (std::string_view(first) == "sqlite_master" ||
                                  std::string_view(first) == "sqlite_schema")
                 ? SQLITE_OK
                 : SQLITE_DENY;
    case SQLITE_PRAGMA:
      if (names_one_of(kAuthorizedReadPragmas, first)) return SQLITE_OK;
      return second == nullptr && names_one_of(kSettingPragmas, first) ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

std::string last_message(sqlite3* db) { return db == nullptr ? "out of memory" : sqlite3_errmsg(db); }

// Engine-level read-only: the file is already opened read-only; this also
// closes what that leaves open (new files through ATTACH or VACUUM INTO,
// extensions, pragmas that change the connection). A step that fails fails
// the opening: the connection is never handed out half locked down.
void lock_down_read_only(sqlite3* db, const std::string& path) {
  const auto require = [&](int code) {
    if (code != SQLITE_OK) {
      throw core::AppError::connection(fmt::format("Could not open {} read-only: {}", path, last_message(db)));
    }
  };
  require(sqlite3_exec(db, "PRAGMA query_only = ON;", nullptr, nullptr, nullptr));
  require(sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr));
  require(sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr));
  // Returns the previous limit; it cannot fail.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  require(sqlite3_set_authorizer(db, read_only_authorizer, nullptr));
}

// Opens the file and proves it is an SQLite database. Never creates it.
OwnedHandle open_file(const std::string& path, std::uint32_t timeout_secs, bool read_only) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    throw core::AppError::connection(fmt::format("The file {} does not exist", path));
  }
  // No mutex of SQLite's own: the connection lock already serialises every
  // call on the handle, and SQLite's would be taken again for each cell read.
  const int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  sqlite3* raw = nullptr;
  prepare_sqlite_library();
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  OwnedHandle db(raw);
  if (opened != SQLITE_OK) {
    throw core::AppError::connection(fmt::format("Could not open {}: {}", path, last_message(raw)));
  }
  const int busy_ms = static_cast<int>(std::min<std::uint64_t>(std::uint64_t{timeout_secs} * 1000, 10'000));
  if (sqlite3_busy_timeout(raw, busy_ms) != SQLITE_OK) throw core::AppError::query(last_message(raw));
  if (read_only) {
    lock_down_read_only(raw, path);
  } else {
    // Its failure is ignored: the connection works without it.
    sqlite3_exec(raw, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
  }
  sqlite3_stmt* count = nullptr;
  int code = sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master", -1, &count, nullptr);
  if (code == SQLITE_OK) code = sqlite3_step(count);
  sqlite3_finalize(count);
  if (code != SQLITE_ROW) {
    throw core::AppError::connection(fmt::format("{} is not a SQLite database: {}", path, last_message(raw)));
  }
  return db;
}

// Steps `sql` once and returns the first column of its first row as text.
std::string query_one_text(sqlite3* db, std::string_view sql) {
  SqliteStatementPtr statement = sqlite_prepare(db, sql);
  const int code = sqlite3_step(statement.get());
  if (code != SQLITE_ROW) {
    if (code == SQLITE_DONE) throw core::AppError::query("Query returned no rows");
    throw_sqlite_error(db);
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  return text == nullptr ? std::string() : std::string(text);
}

}  // namespace

SqliteProvider open_sqlite(const ConnectionTarget& record, const std::string&, core::Runtime& runtime) {
  const std::string path(core::trim_unicode_white_space(record.database));
  if (path.empty()) throw core::AppError::connection("Choose a SQLite file");
  const std::uint32_t timeout = effective_timeout_secs(record.timeout_secs);
  SqliteProvider provider{.path = path,
                          .runtime = &runtime,
                          .connection = std::make_shared<SqliteConnection>(
                              open_file(path, timeout, record.read_only).release()),
                          .timeout_secs = timeout,
                          .read_only = record.read_only};
  std::string version;
  run_sqlite_blocking(provider, timeout, {}, [&version](sqlite3* db, const SqliteRunStop&) {
    version = query_one_text(db, "SELECT sqlite_version()");
  });
  provider.info = build_engine_info(DbType::kSqlite, std::move(version));
  return provider;
}

void check_alive(SqliteProvider& provider) {
  run_sqlite_blocking(provider, provider.timeout_secs, {},
                      [](sqlite3* db, const SqliteRunStop&) { query_one_text(db, "SELECT 1"); });
}

QueryResult execute_script(SqliteProvider& provider, std::string_view sql, std::uint32_t timeout_secs,
                           const core::CancelToken& cancel) {
  std::vector<std::string> statements = split_sql_statements(sql, EngineKind::kSqlite);
  const auto start = std::chrono::steady_clock::now();
  QueryResult result;
  run_sqlite_blocking(provider, timeout_secs, cancel,
                      [&result, statements = std::move(statements), start](sqlite3* db, const SqliteRunStop& stop) {
                        result = sqlite_run_statements(db, statements, start, stop);
                      });
  return result;
}

SessionRunResult execute_in_session(SqliteProvider& provider, std::string_view sql, const SessionRunRequest& request) {
  std::vector<std::string> statements = split_sql_statements(sql, EngineKind::kSqlite);
  if (request.progress) {
    const auto total = static_cast<std::uint32_t>(statements.size());
    for (std::uint32_t i = 0; i < total; ++i) request.progress(i + 1, total, statements[i]);
  }
  const auto start = std::chrono::steady_clock::now();
  SessionRunResult run;
  run_sqlite_blocking(provider, request.timeout_secs, request.cancel,
                      [&run, statements = std::move(statements), start](sqlite3* db, const SqliteRunStop& stop) {
                        run.result = sqlite_run_statements(db, statements, start, stop);
                      });
  return run;
}

bool is_rights_refusal(const SqliteProvider&, const core::ServerCode&) { return false; }

}  // namespace quorvel::db
