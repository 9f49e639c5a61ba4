// ai_validate_sql over the real binary: the index read from the profile's
// folder, the missing index, blank text, the engine type's exact spelling
// and the request's array form.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "schema_index/index_records.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/relation_graph.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::ai {
namespace validate_sql_command_integration_test {

using core::Json;

// Builds a small index whose connection id is the "shop" that the requests ask for.
schema_index::SchemaRagIndex two_table_index() {
  schema_index::SchemaRagIndex index;
  index.connection_id = "shop";
  index.db_type = "postgresql";
  index.database = "shop";
  index.indexed_at = "2026-01-01T00:00:00+00:00";
  schema_index::TableIndexEntry customers;
  customers.schema = "public";
  customers.name = "customers";
  customers.table_type = "BASE TABLE";
  customers.columns = {db::ColumnInfo{.name = "id", .is_primary_key = true}, db::ColumnInfo{.name = "name"}};
  schema_index::TableIndexEntry orders;
  orders.schema = "public";
  orders.name = "orders";
  orders.table_type = "BASE TABLE";
  // No foreign key is declared here. The relation to customers that the join finding relies on has
  // to be inferred from the column name customer_id.
  orders.columns = {db::ColumnInfo{.name = "id", .is_primary_key = true}, db::ColumnInfo{.name = "customer_id"}};
  index.tables["public.customers"] = customers;
  index.tables["public.orders"] = orders;
  index.graph = schema_index::infer_relations(index.tables);
  return index;
}

// Each test gets a new folder and a new process, so the test without an index holds whatever ran
// before it.
class ValidateSqlCommand : public ::testing::Test {
 protected:
  std::string request(const Json& value) { return Json{{"request", value}}.dump(); }
  // Wrong SQL is still a successful command: the findings come inside the answer, which is why ok
  // is used even where valid is false.
  Json validate(std::string_view sql, std::string_view db_type) {
    return app.ok("ai_validate_sql",
                  request(Json{{"connectionId", "shop"}, {"sql", std::string(sql)}, {"dbType", std::string(db_type)}}));
  }

  // Must stay above app, which takes its path on construction. Members are destroyed in reverse,
  // so the process goes before its folder.
  testing::TempDir home;
  testing::QuorvelProcess app{home.path()};
};

TEST_F(ValidateSqlCommand, WithoutAnIndexFailsWithTheStoreText) {
  EXPECT_EQ(app.err("ai_validate_sql", request(Json{{"connectionId", "shop"}, {"sql", "SELECT 1"}, {"dbType", "sqlite"}})),
            "Store error: Schema RAG index not found");
}

TEST_F(ValidateSqlCommand, ChecksTheTextAgainstTheProfilesIndex) {
  schema_index::SchemaIndexState writer;
  // The index is written while the process already exists, and the calls below must find it.
  schema_index::save_schema_index(writer, app.data_dir() / "guest", two_table_index());
  // Compares the dumped text, so the order of the fields counts as well: valid comes before
  // errors.
  EXPECT_EQ(validate("SELECT nope FROM orders o JOIN customers c ON o.id = c.id", "postgresql").dump(),
            R"({"valid":false,"errors":["Join column mismatch: 'public.orders' and 'public.customers' are related, )"
            R"(but ON does not use a foreign-key pair. Expected one of: public.orders.customer_id = )"
            R"(public.customers.id"]})");
  // Blank text passes before the engine type matters, even with a type that names no engine.
  EXPECT_EQ(validate(" \n ", "anything").dump(), R"({"valid":true,"errors":[]})");
  EXPECT_EQ(validate("SELECT id FROM orders LIMIT 1, 2", "mariadb").dump(), R"({"valid":true,"errors":[]})");
  EXPECT_EQ(validate("SELECT id FROM orders LIMIT 1, 2", "MariaDB").dump(),
            R"({"valid":false,"errors":["SQL parse error: sql parser error: Expected: end of statement, found: , )"
            R"(at Line: 1, Column: 30"]})");
  // In the array form the values go by position: connection id, SQL text, engine type.
  EXPECT_EQ(app.ok("ai_validate_sql", request(Json::array({"shop", "SELECT zz FROM customers", "sqlite"}))).dump(),
            R"({"valid":false,"errors":["Column 'zz' does not exist in table 'public.customers'"]})");
}

TEST_F(ValidateSqlCommand, RefusesARequestWithoutItsEngineType) {
  // No index exists here either, yet the missing field is what gets reported, so the arguments are
  // read before the index is looked for.
  EXPECT_EQ(app.err("ai_validate_sql", request(Json{{"connectionId", "shop"}, {"sql", "SELECT 1"}})),
            "invalid args `request` for command `ai_validate_sql`: missing field `dbType`");
}

}  // namespace validate_sql_command_integration_test
}  // namespace quorvel::ai
