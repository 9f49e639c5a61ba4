/*
 * Records what a push to the cloud has to send and forgets it again once it was sent. Changes are
 * tracked by a rising `seq` and deletions by their time, and the clearing functions compare these
 * values so that an entry renewed during the push survives. For that to work, the mark from
 * `store_sync_dirty_mark` has to be taken before the contents of the records to send are read.
 * Each function does its database work inside a single `with_db` call.
 */
#include "store/sync_tables.hpp"

#include "core/time_stamp.hpp"

namespace quorvel::store {
namespace {

// A view does not convert to SqlValue by itself, so the owned copy is made here for the parameter
// lists.
SqlValue text(std::string_view value) { return std::string(value); }

}  // namespace

// The conflict branch computes a new number as well, because marking a pair again must lift it
// above a mark taken earlier. With rows at 3 and 7, marking the first again moves it to 8; in an
// empty table COALESCE turns the missing maximum into 0 and the first row gets 1.
void store_insert_sync_dirty(LocalStore& store, std::string_view resource, std::string_view id) {
  store.with_db([&](Database& db) {
    sqlite_execute(db,
                   "INSERT INTO sync_dirty (resource, id, seq) VALUES (?1, ?2, (SELECT COALESCE(MAX(seq), 0) + 1 FROM "
                   "sync_dirty)) ON CONFLICT(resource, id) DO UPDATE SET seq = (SELECT COALESCE(MAX(seq), 0) + 1 "
                   "FROM sync_dirty)",
                   {text(resource), text(id)});
  });
}

// The new time replaces the old one on conflict, which is what makes `store_clear_pushed_deletes`
// leave a renewed deletion alone.
void store_add_pending_delete(LocalStore& store, std::string_view resource, std::string_view id) {
  const std::string now = core::now_rfc3339_utc();
  store.with_db([&](Database& db) {
    sqlite_execute(db,
                   "INSERT INTO sync_pending_deletes (resource, id, deleted_at) VALUES (?1, ?2, ?3) ON "
                   "CONFLICT(resource, id) DO UPDATE SET deleted_at = excluded.deleted_at",
                   {text(resource), text(id), now});
  });
}

void store_remove_pending_delete(LocalStore& store, std::string_view resource, std::string_view id) {
  store.with_db([&](Database& db) {
    sqlite_execute(db, "DELETE FROM sync_pending_deletes WHERE resource = ?1 AND id = ?2", {text(resource), text(id)});
  });
}

std::optional<SyncBlob> store_get_sync_blob(LocalStore& store, std::string_view resource, std::string_view id) {
  // The return type is spelled out because the lambda returns both `nullopt` and a SyncBlob, from
  // which none could be deduced.
  return store.with_db([&](Database& db) -> std::optional<SyncBlob> {
    Statement statement(db, "SELECT payload, updated_at FROM sync_blobs WHERE resource = ?1 AND id = ?2");
    statement.bind_all({text(resource), text(id)});
    if (!statement.step()) return std::nullopt;
    return SyncBlob{.payload = statement.column_text(0), .updated_at = statement.column_text(1)};
  });
}

std::unordered_map<std::string, SyncBlob> store_list_sync_blobs(LocalStore& store, std::string_view resource) {
  return store.with_db([&](Database& db) {
    Statement statement(db, "SELECT id, payload, updated_at FROM sync_blobs WHERE resource = ?1");
    statement.bind_all({text(resource)});
    std::unordered_map<std::string, SyncBlob> blobs;
    while (statement.step()) {
      blobs.insert_or_assign(statement.column_text(0),
                             SyncBlob{.payload = statement.column_text(1), .updated_at = statement.column_text(2)});
    }
    return blobs;
  });
}

// The row is replaced without comparing `updated_at`, so the decision which document wins has to
// be made before this call.
void store_upsert_sync_blob(LocalStore& store, std::string_view resource, std::string_view id,
                            std::string_view payload, std::string_view updated_at) {
  store.with_db([&](Database& db) {
    sqlite_execute(db,
                   "INSERT INTO sync_blobs (resource, id, payload, updated_at) VALUES (?1, ?2, ?3, ?4) ON "
                   "CONFLICT(resource, id) DO UPDATE SET payload = excluded.payload, updated_at = excluded.updated_at",
                   {text(resource), text(id), text(payload), text(updated_at)});
  });
}

void store_delete_sync_blob(LocalStore& store, std::string_view resource, std::string_view id) {
  store.with_db([&](Database& db) {
    sqlite_execute(db, "DELETE FROM sync_blobs WHERE resource = ?1 AND id = ?2", {text(resource), text(id)});
  });
}

std::set<DirtyKey> store_list_dirty_keys(LocalStore& store) {
  return store.with_db([](Database& db) {
    Statement statement(db, "SELECT resource, id FROM sync_dirty");
    std::set<DirtyKey> keys;
    while (statement.step()) keys.insert(DirtyKey{statement.column_text(0), statement.column_text(1)});
    return keys;
  });
}

std::vector<PendingDelete> store_list_pending_deletes(LocalStore& store) {
  return store.with_db([](Database& db) {
    // The times are compared as text, which is the order of time only while they share one format
    // and zone.
    Statement statement(db, "SELECT resource, id, deleted_at FROM sync_pending_deletes ORDER BY deleted_at ASC");
    std::vector<PendingDelete> rows;
    while (statement.step()) {
      rows.push_back(PendingDelete{statement.column_text(0), statement.column_text(1), statement.column_text(2)});
    }
    return rows;
  });
}

std::int64_t store_sync_dirty_mark(LocalStore& store) {
  // MAX over no rows is NULL, which `query_int64` would reject as a non-integer. The 0 given
  // instead lies below each number that `store_insert_sync_dirty` assigns, so clearing up to it
  // removes none of them.
  return store.with_db([](Database& db) { return query_int64(db, "SELECT COALESCE(MAX(seq), 0) FROM sync_dirty"); });
}

std::unordered_map<std::string, std::string> store_list_updated_at(LocalStore& store, std::string_view table) {
  // The name is checked against the three tables, never put into the text
  // as it came.
  std::string_view sql;
  if (table == "workspaces") {
    sql = "SELECT id, COALESCE(updated_at, '') FROM workspaces";
  } else if (table == "projects") {
    sql = "SELECT id, COALESCE(updated_at, '') FROM projects";
  } else if (table == "connections") {
    sql = "SELECT id, COALESCE(updated_at, '') FROM connections";
  } else {
    throw core::AppError::store("unknown updated_at table");
  }
  return store.with_db([&](Database& db) {
    Statement statement(db, sql);
    std::unordered_map<std::string, std::string> times;
    while (statement.step()) times.insert_or_assign(statement.column_text(0), statement.column_text(1));
    return times;
  });
}

void store_clear_pushed_deletes(LocalStore& store, const std::vector<PendingDelete>& sent) {
  if (sent.empty()) return;
  store.with_db([&](Database& db) {
    Statement statement(db, "DELETE FROM sync_pending_deletes WHERE resource = ?1 AND id = ?2 AND deleted_at = ?3");
    for (const PendingDelete& row : sent) {
      // SQLite refuses new bindings on a statement that was stepped and not reset; before the
      // first step the reset has no effect. The bound texts are not copied, but they belong to
      // `sent` and outlive the step.
      statement.reset();
      statement.bind_text(1, row.resource);
      statement.bind_text(2, row.id);
      statement.bind_text(3, row.deleted_at);
      statement.step();
    }
  });
}

void store_clear_pushed_dirty(LocalStore& store, const std::vector<DirtyKey>& sent, std::int64_t mark) {
  if (sent.empty()) return;
  store.with_db([&](Database& db) {
    // With a mark of 7, a sent key still at 5 is removed, while one marked again during the push
    // has 8 or more and stays for the next.
    Statement statement(db, "DELETE FROM sync_dirty WHERE resource = ?1 AND id = ?2 AND seq <= ?3");
    for (const DirtyKey& key : sent) {
      statement.reset();
      statement.bind_text(1, key.resource);
      statement.bind_text(2, key.id);
      statement.bind_int64(3, mark);
      statement.step();
    }
  });
}

bool sync_key_set_contains(const std::set<DirtyKey>& keys, std::string_view resource, std::string_view id) {
  // The lookup needs a DirtyKey with two owned strings; an empty set is answered without building
  // them.
  if (keys.empty()) return false;
  return keys.contains(DirtyKey{std::string(resource), std::string(id)});
}

}  // namespace quorvel::store
