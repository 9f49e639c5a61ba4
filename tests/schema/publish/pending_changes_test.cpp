/*
 * Checks how a live capture is turned into a list of pending changes against the snapshot stored
 * in a repository. The tests cover which schemas count, when a capture is too small to believe,
 * and when a snapshot sent by the caller is used instead of a new capture. compute_pending_changes
 * can also write: it sets up a missing baseline and repairs foreign keys and indexes in the stored
 * file. Several tests therefore read that file back after the call.
 */
#include "schema/publish/pending_changes.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

#include "core/app_error.hpp"
#include "schema/repo_files.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema {
namespace {

// Each table has the same single id column as its key, so two tables of one name differ only by
// the foreign keys and indexes passed in.
SchemaSnapshotTable table(std::string schema, std::string name, std::vector<db::ForeignKeyInfo> keys = {},
                          std::vector<db::IndexInfo> indexes = {}) {
  return SchemaSnapshotTable{.schema = std::move(schema),
                             .name = std::move(name),
                             .table_type = "BASE TABLE",
                             .columns = {db::ColumnInfo{.name = "id", .data_type = "integer", .is_primary_key = true}},
                             .foreign_keys = std::move(keys),
                             .indexes = std::move(indexes)};
}

// Tables are named t0, t1 and so on, so a smaller snapshot is a prefix of a larger one: against 10
// stored tables, snapshot_of(4) lacks t4 to t9.
SchemaSnapshot snapshot_of(std::size_t count, std::string exported_at = "2026-01-01T00:00:00+00:00") {
  SchemaSnapshot snapshot{.exported_at = std::move(exported_at), .database = "shop", .connection_id = "c1"};
  for (std::size_t i = 0; i < count; ++i) snapshot.tables.push_back(table("public", "t" + std::to_string(i)));
  return snapshot;
}

const db::EngineInfo kPostgres = db::build_engine_info(db::DbType::kPostgresql, "");

// GoogleTest builds a new fixture for each test, so no stored file or lock carries over from one
// to the next.
class PendingChanges : public ::testing::Test {
 protected:
  std::string project() const { return dir.path().string(); }
  void store(const SchemaSnapshot& snapshot) { write_schema_snapshot_file(project(), snapshot); }
  // Reads from disk each time, so it shows what a call has written.
  SchemaSnapshot stored() const { return read_schema_snapshot_file(schema_repo_paths(project()).snapshot); }

  testing::TempDir dir;
  SchemaRepoLocks locks;
  store::ConnectionRecord connection{.id = "c1", .database = "shop"};
};

TEST_F(PendingChanges, ScopeFollowsTheSettingThenTheMysqlDatabase) {
  struct Case {
    db::DbType type;
    std::string database;
    std::optional<std::string> setting;
    std::string schema;
    bool in_scope;
  };
  // On MySQL and MariaDB the database name is the only schema in scope, compared without case, and
  // a blank name sets no limit. A schema setting wins over the database: "other" is in scope
  // although the database is Shop. PostgreSQL does not use the database name; its setting may be a
  // comma-separated list, and "sales, hr" leaves public out.
  for (const Case& c : std::initializer_list<Case>{
           {db::DbType::kMysql, "Shop", std::nullopt, "shop", true},
           {db::DbType::kMariadb, "Shop", std::nullopt, "other", false},
           {db::DbType::kMysql, "  ", std::nullopt, "other", true},
           {db::DbType::kMysql, "Shop", "other", "other", true},
           {db::DbType::kPostgresql, "Shop", std::nullopt, "sales", true},
           {db::DbType::kPostgresql, "Shop", "sales, hr", "public", false},
       }) {
    SCOPED_TRACE(c.schema);
    EXPECT_EQ(schema_in_scope(store::ConnectionRecord{.db_type = c.type, .database = c.database, .schema = c.setting},
                              c.schema),
              c.in_scope);
  }
}

TEST_F(PendingChanges, GuardRefusesAnIncompleteCapture) {
  store(snapshot_of(10));
  // The inner try checks the message and rethrows, so that EXPECT_THROW also fails when nothing is
  // thrown at all.
  EXPECT_THROW(
      {
        try {
          compute_pending_changes(locks, project(), kPostgres, connection, snapshot_of(0));
        } catch (const core::AppError& error) {
          EXPECT_EQ(error.display(), "Store error: " + std::string(kEmptyCaptureMessage));
          throw;
        }
      },
      core::AppError);
  try {
    // Half of the ten stored tables is five; four falls below that and is refused, so that the six
    // missing tables are not reported as drops.
    compute_pending_changes(locks, project(), kPostgres, connection, snapshot_of(4));
    ADD_FAILURE() << "four of ten tables passed";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(),
              "La introspección solo encontró 4 tablas de 10 en el snapshot. No se marcarán drops masivos; reintenta "
              "o revisa la conexión.");
  }
  // Exactly half passes. The missing t5 to t9 become five drops, each in a group of its own.
  const PendingChangesResult half = compute_pending_changes(locks, project(), kPostgres, connection, snapshot_of(5));
  EXPECT_EQ(half.pending_count, 5U);
  EXPECT_EQ(half.live_table_count, 5U);
  EXPECT_TRUE(half.has_pending);
  ASSERT_EQ(half.groups.size(), 5U);
  EXPECT_EQ(half.groups[0].object_name, "t5");  // dropped tables keep their bare name

  // A stored snapshot with nothing in scope never triggers the guard.
  const store::ConnectionRecord elsewhere{.id = "c1", .database = "shop", .schema = "sales"};
  // With the setting "sales" none of the ten public tables is in scope, so an empty capture has
  // nothing to fall short of.
  EXPECT_EQ(compute_pending_changes(locks, project(), kPostgres, elsewhere, snapshot_of(0)).pending_count, 0U);
}

TEST_F(PendingChanges, SentSnapshotIsUsedUnlessItHasFewerThanHalfTheStoredTables) {
  store(snapshot_of(10));
  int captures = 0;
  // The counter shows whether a capture was really made, since a capture should run only when the
  // sent snapshot cannot be used.
  const auto capture = [&] {
    ++captures;
    return snapshot_of(10);
  };
  // Three is under half of ten, so the sent snapshot is put aside and the captured ten tables are
  // returned.
  EXPECT_EQ(resolve_live_snapshot(project(), connection, snapshot_of(3), capture).tables.size(), 10U);
  EXPECT_EQ(captures, 1);
  // Five is exactly half and is kept; the counter staying at 1 proves that nothing was captured.
  EXPECT_EQ(resolve_live_snapshot(project(), connection, snapshot_of(5), capture).tables.size(), 5U);
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(resolve_live_snapshot(project(), connection, std::nullopt, capture).tables.size(), 10U);
  EXPECT_EQ(captures, 2);
}

TEST_F(PendingChanges, WithoutBaselineEstablishesOneAndReportsNothing) {
  // Creates the repository without a baseline, so the call below has to store the live tables
  // itself and write version 0.
  ensure_schema_repo(project());
  const PendingChangesResult result = compute_pending_changes(locks, project(), kPostgres, connection, snapshot_of(3));
  // Comparing the whole result shows that every field but the table count keeps its default.
  EXPECT_EQ(result, (PendingChangesResult{.live_table_count = 3}));
  EXPECT_EQ(stored().tables.size(), 3U);
  EXPECT_TRUE(std::filesystem::exists(version_file_path(project(), 0)));

  // Another connection's repository: a baseline is needed, and nothing is written.
  SchemaSnapshot other = snapshot_of(2);
  other.connection_id = "c9";
  EXPECT_EQ(compute_pending_changes(locks, project(), kPostgres, connection, other).pending_count, 0U);
  // Still 3: the two tables of connection c9 have not replaced the stored ones.
  EXPECT_EQ(stored().tables.size(), 3U);
}

TEST_F(PendingChanges, RepairsKeyActionsButReportsTheFirstKeysAndIndexes) {
  const db::ForeignKeyInfo cascade{.name = "fk_c", .columns = {"id"}, .referenced_table = "t0",
                                   .referenced_columns = {"id"}, .on_delete = "CASCADE"};
  store(snapshot_of(2));
  SchemaSnapshot live = snapshot_of(2);
  // The index fk_c shares its name with the foreign key and is not reported as a change of its
  // own; only ix is.
  live.tables[1] = table("public", "t1", {cascade}, {{.name = "fk_c", .columns = {"id"}}, {.name = "ix", .columns = {"id"}}});
  // A schema that had no key or index gets its first ones reported, not
  // taken over into the stored snapshot.
  const PendingChangesResult first = compute_pending_changes(locks, project(), kPostgres, connection, live);
  std::vector<std::string> kinds;
  for (const SchemaOperation& op : first.operations) kinds.push_back(op.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"add_foreign_key", "add_index"}));
  EXPECT_TRUE(stored().tables[1].foreign_keys.empty());

  // A stored key differing only in an action the engine spells otherwise
  // takes the live form, and an index named like the key goes.
  db::ForeignKeyInfo restrict_key = cascade;
  restrict_key.on_delete = "RESTRICT";
  SchemaSnapshot with_key = snapshot_of(2);
  with_key.tables[1] = table("public", "t1", {cascade}, {{.name = "FK_C", .columns = {"id"}}});
  store(with_key);
  // Name, columns and referenced table now agree on both sides, leaving on_delete as the only
  // difference in the key.
  live.tables[1].foreign_keys = {restrict_key};
  live.tables[1].indexes.clear();
  // Nothing is pending because the stored file itself was brought into line, which the next two
  // checks read back. The stored index FK_C matches the key fk_c without regard to case.
  EXPECT_EQ(compute_pending_changes(locks, project(), kPostgres, connection, live).pending_count, 0U);
  EXPECT_EQ(stored().tables[1].foreign_keys, std::vector<db::ForeignKeyInfo>{restrict_key});
  EXPECT_TRUE(stored().tables[1].indexes.empty());
}

TEST_F(PendingChanges, GroupsByTheLiveTablesQualifiedName) {
  SchemaSnapshot base = snapshot_of(0);
  base.tables = {table("sales", "orders"), table("sales", "old_log")};
  store(base);
  SchemaSnapshot live = snapshot_of(0);
  live.tables = {table("sales", "Orders"), table("sales", "fresh")};
  live.tables[0].columns.push_back(db::ColumnInfo{.name = "qty", .data_type = "int"});
  const PendingChangesResult result = compute_pending_changes(locks, project(), kPostgres, connection, live);
  std::vector<std::string> names;
  for (const PendingChangeGroup& group : result.groups) names.push_back(group.object_name);
  // Dropped tables are listed by bare name, live ones with their schema and in the live spelling:
  // the stored "orders" is reported as "sales.Orders".
  EXPECT_EQ(names, (std::vector<std::string>{"old_log", "sales.Orders", "sales.fresh"}));
}

}  // namespace
}  // namespace quorvel::schema
