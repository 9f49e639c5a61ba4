#include "schema/publish/statement_order.hpp"

#include <gtest/gtest.h>

namespace quorvel::schema {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace statement_order_test {

SchemaOperation op(std::string kind, std::vector<std::string> sql) {
  return SchemaOperation{.kind = std::move(kind), .sql = std::move(sql)};
}

TEST(StatementOrder, DependentsAroundTableChangesAndKeysAfterEveryNewTable) {
  // In diff order: a new view over a retyped column, a new table whose key
  // points at a table created after it, a dropped view, a dropped table.
  const std::vector<SchemaOperation> operations = {
      op("add_view", {"CREATE VIEW v AS SELECT qty FROM t"}),
      op("add_table", {"CREATE TABLE a (b_id int)", "ALTER TABLE a ADD FOREIGN KEY (b_id) REFERENCES b (id);"}),
      op("add_table", {"CREATE TABLE b (id int)"}),
      op("modify_column", {"ALTER TABLE t ALTER COLUMN qty TYPE bigint;\nALTER TABLE t ADD COLUMN c int;"}),
      op("add_column", {"ALTER TABLE t ALTER COLUMN qty TYPE bigint;\nALTER TABLE t ADD COLUMN c int;"}),
      op("add_index", {"CREATE INDEX i ON t (c);"}),
      op("drop_table", {"DROP TABLE old;"}),
      op("drop_view", {"DROP VIEW old_v;"}),
  };
  EXPECT_EQ(ordered_statements(operations),
            (std::vector<std::string>{"DROP VIEW old_v;", "CREATE TABLE a (b_id int);", "CREATE TABLE b (id int);",
                                      "ALTER TABLE t ALTER COLUMN qty TYPE bigint;", "ALTER TABLE t ADD COLUMN c int;",
                                      "ALTER TABLE a ADD FOREIGN KEY (b_id) REFERENCES b (id);",
                                      "CREATE INDEX i ON t (c);", "DROP TABLE old;",
                                      "CREATE VIEW v AS SELECT qty FROM t;"}));
  const std::vector<std::string> columns = {"ALTER TABLE t ADD COLUMN c int;"};
  EXPECT_EQ(ordered_statements({operations[3], operations[5]}, &columns),
            (std::vector<std::string>{"ALTER TABLE t ADD COLUMN c int;", "CREATE INDEX i ON t (c);"}));
}

}  // namespace statement_order_test
}  // namespace quorvel::schema
