/*
 * Compares stored tables with a live snapshot, first in memory through diff_snapshots and then
 * through a snapshot file on disk with check_repo_drift. The in-memory cases expect exact SQL in
 * an exact order, because whole TableDiff vectors are compared. The disk case rewrites one stored
 * snapshot in the same temporary directory and checks after each write, so its steps depend on
 * their order.
 */
#include "schema/diff/table_comparison.hpp"

#include <gtest/gtest.h>

#include "schema/repo_files.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema {
namespace {

SchemaSnapshotTable table(std::string schema, std::string name, std::vector<db::ColumnInfo> columns) {
  return SchemaSnapshotTable{
      .schema = std::move(schema), .name = std::move(name), .table_type = "BASE TABLE", .columns = std::move(columns)};
}

SchemaSnapshotTable view(std::string name, std::string definition) {
  return SchemaSnapshotTable{.schema = "app", .name = std::move(name), .table_type = "VIEW", .definition = definition};
}

db::ColumnInfo text_column(std::string name) { return db::ColumnInfo{.name = std::move(name), .data_type = "text"}; }

TEST(DiffSnapshots, ViewsAreDroppedAndCreatedAsViews) {
  const std::vector<SchemaSnapshotTable> stored = {view("old_v", "CREATE VIEW app.old_v AS SELECT 1"),
                                                   view("same", "CREATE VIEW app.same AS SELECT 1"),
                                                   view("changed", "CREATE VIEW app.changed AS SELECT 1")};
  // The live "SAME" differs from the stored "same" in the case of its name and keywords and by a
  // doubled space, yet it must give no diff.
  const SchemaSnapshot live{.tables = {view("new_v", "CREATE VIEW app.new_v AS SELECT 2"),
                                       view("SAME", "create view app.same as  select 1"),
                                       view("changed", "CREATE VIEW app.changed AS SELECT 3")}};
  const SnapshotDiffResult result = diff_snapshots(stored, live);
  // Entries come as added, removed, modified, not in the order of either input. A changed view is
  // replaced by a drop and a create.
  EXPECT_EQ(result.table_diffs,
            (std::vector<TableDiff>{
                {"app.new_v", "added", {"CREATE VIEW app.new_v AS SELECT 2;"}},
                {"app.old_v", "removed", {R"(DROP VIEW "app"."old_v";)"}},
                {"app.changed",
                 "modified",
                 {R"(DROP VIEW IF EXISTS "app"."changed";)", "CREATE VIEW app.changed AS SELECT 3;"}},
            }));
  EXPECT_EQ(result.summary.tables_modified, std::vector<std::string>{"app.changed"});
  // One create for new_v, one drop for old_v and two statements for changed make 4.
  EXPECT_EQ(result.statements.size(), 4U);
  EXPECT_TRUE(result.has_drift);
  EXPECT_EQ(result.live_table_count, 3U);
}

TEST(DiffSnapshots, PairsByLowerCasedKeyAndRenamesColumns) {
  const std::vector<SchemaSnapshotTable> stored = {table("Sales", "Orders", {text_column("qty")}),
                                                   table("sales", "same", {text_column("a")})};
  // The second "same" has no partner of its own in the stored tables. It must not show up as
  // added, but it still counts towards live_table_count.
  const SchemaSnapshot live{.tables = {table("sales", "orders", {text_column("quantity")}),
                                       table("sales", "same", {text_column("a")}),
                                       table("sales", "same", {text_column("a")})}};
  const SnapshotDiffResult result = diff_snapshots(stored, live);
  // "Sales.Orders" pairs with "sales.orders", and the SQL carries the live spelling. One text
  // column gone and one text column new are taken as a rename, not as a drop and an add.
  EXPECT_EQ(result.table_diffs,
            (std::vector<TableDiff>{{"sales.orders",
                                     "modified",
                                     {R"(ALTER TABLE "sales"."orders" RENAME COLUMN "qty" TO "quantity";)"}}}));
  EXPECT_EQ(result.live_table_count, 3U);
  // A snapshot compared with itself has no drift, even with a table listed twice.
  EXPECT_TRUE(diff_snapshots(live.tables, live).table_diffs.empty());
}

TEST(RepoDrift, NeedsABaselineUntilOneOfThisConnectionIsStored) {
  testing::TempDir dir;
  const std::string project = dir.path().string();
  const SchemaSnapshot live{.database = "shop", .connection_id = "c1", .tables = {table("s", "t", {text_column("a")})}};
  const SnapshotDiffResult needs = check_repo_drift(project, live);
  EXPECT_TRUE(needs.needs_baseline);
  EXPECT_FALSE(needs.has_drift);
  EXPECT_EQ(needs.live_table_count, 1U);

  // The copy keeps connection c1 and database shop, so it counts as a baseline; clearing its
  // tables makes s.t appear as added.
  SchemaSnapshot stored = live;
  stored.exported_at = "2026-01-01T00:00:00+00:00";
  stored.tables.clear();
  write_schema_snapshot_file(project, stored);
  const SnapshotDiffResult drift = check_repo_drift(project, live);
  EXPECT_FALSE(drift.needs_baseline);
  EXPECT_EQ(drift.summary.tables_added, std::vector<std::string>{"s.t"});

  // A snapshot file exists, but it belongs to another connection and so cannot serve as the
  // baseline.
  stored.connection_id = "c2";
  write_schema_snapshot_file(project, stored);
  EXPECT_TRUE(check_repo_drift(project, live).needs_baseline);
  // With no connection id stored, a different database name is enough to turn the snapshot down.
  stored.connection_id.reset();
  stored.database = "other";
  write_schema_snapshot_file(project, stored);
  EXPECT_TRUE(check_repo_drift(project, live).needs_baseline);
}

}  // namespace
}  // namespace quorvel::schema
