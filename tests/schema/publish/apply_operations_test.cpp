/*
 * Checks apply_operations_to_snapshot, which brings single operations from a live snapshot into a
 * stored one. It changes the stored snapshot in place and returns a failure text, or nullopt when
 * everything was applied. The first test feeds it one operation at a time against a fresh stored
 * snapshot; the second applies several together and looks at the resulting columns, objects and
 * connection details.
 */
#include "schema/publish/apply_operations.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace quorvel::schema {
namespace {

// The vector is taken by value so that its names can be moved into the columns.
SchemaSnapshotTable users(std::vector<std::string> columns) {
  SchemaSnapshotTable table{.schema = "public", .name = "users", .table_type = "BASE TABLE"};
  for (std::string& name : columns) table.columns.push_back(db::ColumnInfo{.name = std::move(name), .data_type = "text"});
  return table;
}

// Looks at the first table only; at(0) throws if the snapshot has none.
std::vector<std::string> column_names(const SchemaSnapshot& snapshot) {
  std::vector<std::string> names;
  for (const db::ColumnInfo& column : snapshot.tables.at(0).columns) names.push_back(column.name);
  return names;
}

SchemaOperation op(std::string kind, std::string path, std::uint32_t order = 0, std::string label = "") {
  return SchemaOperation{.kind = std::move(kind), .object_path = std::move(path), .label = std::move(label), .order = order};
}

TEST(ApplyOperations, RefusesMalformedPathsAndMissingObjects) {
  struct Case {
    SchemaOperation operation;
    std::optional<std::string> failure;
  };
  const SchemaSnapshot live{.tables = {users({"id", "mail"})}};
  // Live has id and mail, stored has id and email. Adding users.email therefore fails although the
  // stored table has that column: what is added must exist in live. Dropping ghosts succeeds,
  // since a table already absent from the stored snapshot leaves nothing to do.
  for (const Case& c : std::initializer_list<Case>{
           {op("add_column", "users.email"), "Columna email no encontrada"},
           {op("add_column", "users"), "Ruta de columna inválida"},
           {op("add_column", "ghosts.id"), "Tabla ghosts no encontrada"},
           {op("drop_index", "users"), "Ruta de índice inválida"},
           {op("add_index", "users.ix"), "Índice ix no encontrada"},
           {op("add_foreign_key", "users.fk"), "Foreign key fk no encontrada"},
           {op("drop_foreign_key", "users"), "Ruta de foreign key inválida"},
           {op("add_view", "v"), "Object v not found in the database"},
           {op("drop_table", "ghosts"), std::nullopt},
           {op("add_column", "users.mail"), std::nullopt},
       }) {
    SCOPED_TRACE(c.operation.kind + " " + c.operation.object_path);
    // Built anew in each round, because a successful operation alters it and would affect the next
    // case.
    SchemaSnapshot stored{.tables = {users({"id", "email"})}};
    EXPECT_EQ(apply_operations_to_snapshot(stored, live, {c.operation}), c.failure);
  }
  // Live has users.mail, so the only thing missing here is the stored table that should receive
  // the column.
  SchemaSnapshot without_table{};
  EXPECT_EQ(apply_operations_to_snapshot(without_table, live, {op("add_column", "users.mail")}),
            "Tabla users no está en el snapshot");
}

TEST(ApplyOperations, CarriesColumnsRenamesAndObjectsInOrder) {
  SchemaSnapshot live{.db_type = db::DbType::kMariadb, .database = "shop", .connection_id = "c2",
                      .tables = {users({"id", "mail", "EMAIL2"}),
                                 SchemaSnapshotTable{.schema = "public", .name = "v", .table_type = "VIEW",
                                                     .definition = "select 2"}}};
  live.tables[0].columns[0].is_primary_key = true;
  // The stored email2 already matches the live EMAIL2 when case is ignored, so adding it must
  // neither duplicate the column nor change its stored spelling.
  SchemaSnapshot stored{.exported_at = "old", .connection_id = "c1", .tables = {users({"id", "email", "email2"})}};
  // Given out of order: the rename must run after the add, by order.
  const auto failure = apply_operations_to_snapshot(
      stored, live,
      {op("rename_column", "users.mail", 5, "~ Column email → mail"), op("add_column", "users.EMAIL2", 2),
       op("add_primary_key", "users", 9), op("modify_view", "V", 7)});
  ASSERT_EQ(failure, std::nullopt);
  // The rename takes email out and puts mail at the end, not in the place email had.
  EXPECT_EQ(column_names(stored), (std::vector<std::string>{"id", "email2", "mail"}));
  // The stored column was built without the flag, so it can only have come from live through
  // add_primary_key.
  EXPECT_TRUE(stored.tables[0].columns[0].is_primary_key);
  // The view was not stored before: modify_view inserts it, finding the live "v" by the path "V".
  // The ASSERT protects the access to tables[1] below.
  ASSERT_EQ(stored.tables.size(), 2U);
  EXPECT_EQ(stored.tables[1].definition, "select 2");
  // Engine, database and connection id follow the live snapshot, replacing the stored c1.
  EXPECT_EQ(stored.db_type, db::DbType::kMariadb);
  EXPECT_EQ(stored.database, "shop");
  EXPECT_EQ(stored.connection_id, "c2");
  EXPECT_NE(stored.exported_at, "old");

  // The old column name is read from the label. Without an arrow it is unknown, so email stays and
  // mail is added beside it.
  SchemaSnapshot unlabelled{.tables = {users({"id", "email"})}};
  ASSERT_EQ(apply_operations_to_snapshot(unlabelled, live, {op("rename_column", "users.mail", 0, "no arrow")}),
            std::nullopt);
  EXPECT_EQ(column_names(unlabelled), (std::vector<std::string>{"id", "email", "mail"}));
}

}  // namespace
}  // namespace quorvel::schema
