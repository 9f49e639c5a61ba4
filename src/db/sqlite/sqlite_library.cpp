#include "db/sqlite/sqlite_library.hpp"

#include <sqlite3.h>

#include <mutex>

namespace quorvel::db {

void prepare_sqlite_library() {
  static std::once_flag prepared;
  std::call_once(prepared, [] {
    // Refused (SQLITE_MISUSE) only when the library is already initialised,
    // in which case it keeps its statistics; nothing else depends on this.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
  });
}

}  // namespace quorvel::db
