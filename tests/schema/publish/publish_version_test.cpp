/*
 * Checks publishing: choosing operations, turning a partial choice into SQL, and recording
 * versions when two publishers run together. The first two tests work on values in memory. The
 * concurrent ones share a helper that stores a baseline, then adds one table per round and lets
 * two threads publish the same live snapshot. One must record the version and the other must find
 * nothing pending, whether they share a lock table or have one each.
 */
#include "schema/publish/publish_version.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <latch>
#include <set>
#include <thread>

#include "core/app_error.hpp"
#include "schema/diff/semantic_diff.hpp"
#include "schema/repo_files.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema {
namespace {

SchemaOperation op(std::string path, std::uint32_t order) {
  return SchemaOperation{.kind = "add_column", .object_path = std::move(path), .order = order};
}

std::vector<std::uint32_t> orders_of(const std::vector<SchemaOperation>& operations) {
  std::vector<std::uint32_t> orders;
  for (const SchemaOperation& operation : operations) orders.push_back(operation.order);
  return orders;
}

TEST(SelectOperations, PicksByTablePartAndOrder) {
  // The orders jump from 3 to 7, so a selection that treated an order as a position in the vector
  // would fail.
  const std::vector<SchemaOperation> operations = {op("Users.email", 0), op("orders.qty", 1), op("users", 2),
                                                   op("orders.note", 3), op("invoices", 7)};
  using Names = std::optional<std::vector<std::string>>;
  using Orders = std::optional<std::vector<std::uint32_t>>;
  struct Case {
    Names names;
    Orders orders;
    std::vector<std::uint32_t> selected;
  };
  // Absent lists and empty lists both select everything. A name is matched by its table part
  // without case or schema, so "public.USERS" picks Users.email (0) and users (2). Orders 7 and 3
  // come back as 3, 7, the sequence of the operations. Names and orders add up: invoices (7)
  // together with order 1 gives 1, 7.
  for (const Case& c : std::initializer_list<Case>{
           {std::nullopt, std::nullopt, {0, 1, 2, 3, 7}},
           {Names{std::vector<std::string>{}}, Orders{std::vector<std::uint32_t>{}}, {0, 1, 2, 3, 7}},
           {Names{{"public.USERS"}}, std::nullopt, {0, 2}},
           {std::nullopt, Orders{{7, 3}}, {3, 7}},
           {Names{{"invoices"}}, Orders{{1}}, {1, 7}},
       }) {
    EXPECT_EQ(orders_of(select_operations(operations, c.names, c.orders)), c.selected);
  }
  try {
    // A selection that matches nothing is refused, not returned as an empty list.
    select_operations(operations, std::nullopt, Orders{{42}});
    ADD_FAILURE() << "an unknown order was selected";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "No hay cambios seleccionados para publicar");
  }
}

TEST(PartialPublish, RecordsTheChosenColumnsAsOneAlterWithRenamesKept) {
  const auto column = [](std::string name, std::string type) {
    return db::ColumnInfo{.name = std::move(name), .data_type = std::move(type), .is_nullable = true};
  };
  // Against live, this table differs by qty having become quantity and by the new note column; the
  // view v is new as well.
  const std::vector<SchemaSnapshotTable> stored = {
      {.schema = "app", .name = "t", .table_type = "BASE TABLE", .columns = {column("id", "int"), column("qty", "int")}}};
  const std::vector<SchemaSnapshotTable> live = {
      {.schema = "app", .name = "t", .table_type = "BASE TABLE",
       .columns = {column("id", "int"), column("quantity", "int"), column("note", "text")}},
      {.schema = "app", .name = "v", .table_type = "VIEW", .definition = "CREATE VIEW app.v AS SELECT 1"}};
  const db::EngineInfo engine = db::build_engine_info(db::DbType::kPostgresql, "");
  const std::vector<SchemaOperation> all = compute_semantic_diff(stored, live, engine);
  std::vector<SchemaOperation> chosen;
  for (const SchemaOperation& operation : all) {
    // Leaves out the added note column, so the choice is a real part of the whole diff.
    if (operation.kind == "rename_column" || operation.kind == "add_view") chosen.push_back(operation);
  }
  // Fails here if qty and quantity were seen as a drop and an add, since no rename_column would
  // then be found.
  ASSERT_EQ(chosen.size(), 2U);
  // The rename stays a rename although only part of the table's changes was chosen, and note
  // appears in no statement.
  EXPECT_EQ(partial_publish_statements(stored, live, engine, chosen),
            (std::vector<std::string>{R"(ALTER TABLE "app"."t" RENAME COLUMN "qty" TO "quantity";)",
                                      "CREATE VIEW app.v AS SELECT 1;"}));
}

// Two publications at once, each under the lock table `locks_of` gives it:
// the later one sees what the earlier one recorded, so each change lands in
// exactly one version.
void publish_twice_at_once_in_rounds(const std::function<SchemaRepoLocks&(std::size_t)>& locks_of) {
  testing::TempDir dir;
  // The baseline is published under table 0; in the rounds below each thread asks for the table of
  // its own index.
  SchemaRepoLocks& locks = locks_of(0);
  const PublishInput input{.project_path = dir.path().string(),
                           .engine = db::build_engine_info(db::DbType::kPostgresql, ""),
                           .connection = store::ConnectionRecord{.id = "c1", .database = "shop"},
                           .published_by = "user"};
  const auto table = [](int number) {
    return SchemaSnapshotTable{.schema = "public",
                               .name = "t" + std::to_string(number),
                               .table_type = "BASE TABLE",
                               .columns = {db::ColumnInfo{.name = "id", .data_type = "integer"}}};
  };
  SchemaSnapshot live{.exported_at = "2026-01-01T00:00:00+00:00", .database = "shop", .connection_id = "c1",
                      .tables = {table(0)}};
  // The first publication into an empty directory only records the baseline, so the change of
  // round 1 becomes version 1, and round and version numbers stay equal.
  ASSERT_TRUE(publish_pending_changes(locks, input, live).was_baseline);

  constexpr std::uint32_t kRounds = 20;
  for (std::uint32_t round = 1; round <= kRounds; ++round) {
    // live is changed only while no publisher runs, because both threads read it by reference.
    live.tables.push_back(table(static_cast<int>(round)));
    // Holds both threads until each has arrived, so that their publications overlap as far as
    // possible. A latch cannot be reset, hence a new one for each round.
    std::latch start(2);
    std::array<std::string, 2> outcomes;
    std::vector<std::thread> publishers;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      // i is captured by value because the loop goes on changing it. Each thread writes only to
      // its own slot of outcomes, which needs no lock.
      publishers.emplace_back([&, i] {
        start.arrive_and_wait();
        // An exception leaving a thread's function would end the whole program, so the expected
        // refusal is turned into text here.
        try {
          outcomes[i] = "version " + std::to_string(publish_pending_changes(locks_of(i), input, live).version);
        } catch (const core::AppError& error) {
          outcomes[i] = error.text();
        }
      });
    }
    // Both threads must have finished before outcomes is read and live changes again.
    for (std::thread& publisher : publishers) publisher.join();
    // Either thread may win. Sorting puts "No hay..." before "version...", since N comes before v,
    // so the comparison does not depend on the winner.
    std::sort(outcomes.begin(), outcomes.end());
    EXPECT_EQ(outcomes, (std::array<std::string, 2>{"No hay cambios pendientes", "version " + std::to_string(round)}))
        << "round " << round;
  }

  std::set<std::string> recorded;
  for (std::uint32_t version = 1; version <= kRounds; ++version) {
    for (const SchemaOperation& operation : read_version_file(version_file_path(input.project_path, version)).operations) {
      // insert reports false in second when the same kind and path were already recorded by an
      // earlier version.
      EXPECT_TRUE(recorded.insert(operation.kind + " " + operation.object_path).second)
          << operation.object_path << " recorded again in version " << version;
    }
  }
  // Each round added one table, so the 20 versions together must hold 20 different operations:
  // none lost, none doubled.
  EXPECT_EQ(recorded.size(), kRounds);
  // A file for version 21 would mean that some round had published twice.
  EXPECT_FALSE(std::filesystem::exists(version_file_path(input.project_path, kRounds + 1)));
}

TEST(PublishPendingChanges, TwoAtOnceNeverRecordTheSameChangeTwice) {
  SchemaRepoLocks locks;
  // The reference return type is required: a lambda without it would return SchemaRepoLocks by
  // value, not the one shared table.
  publish_twice_at_once_in_rounds([&](std::size_t) -> SchemaRepoLocks& { return locks; });
}

// Two processes have a lock table each: only the repository's lock file
// keeps them apart.
TEST(PublishPendingChanges, TwoProcessesAtOnceNeverRecordTheSameChangeTwice) {
  std::array<SchemaRepoLocks, 2> tables;
  // Index 0 or 1 picks the thread's own table, so the two publishers share no lock in memory.
  publish_twice_at_once_in_rounds([&](std::size_t i) -> SchemaRepoLocks& { return tables.at(i); });
}

}  // namespace
}  // namespace quorvel::schema
