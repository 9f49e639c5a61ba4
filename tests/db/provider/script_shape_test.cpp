/*
 * Passes one script of two statements to engine_script_shape for five engines and compares the
 * returned statement list and four flags with a table of expected values. The providers are
 * default-constructed and no connection is opened here.
 */
#include "db/provider/script_shape.hpp"

#include <gtest/gtest.h>

namespace quorvel::db {
namespace {

TEST(EngineScriptShape, EachEngineSaysHowItTakesAScript) {
  // The GO line sits inside the first statement, so only the SQL Server row expects a split, three
  // texts from two strings. The other four expect both strings back unchanged, GO line included.
  const std::vector<std::string> statements = {"SELECT 1\nGO\nSELECT 2", "UPDATE t SET a = 1"};
  struct Case {
    std::string_view engine;
    DbProvider provider;
    std::vector<std::string> sent;
    bool announces_all_first;
    bool counts_like_oracle;
    bool transaction_failure_ends_run;
    bool connection_failure_ends_run;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"postgres", PostgresProvider{}, statements, false, false, true, true},
           {"mysql", MySqlProvider{}, statements, false, false, true, true},
           {"oracle", OracleProvider{}, statements, false, true, false, false},
           {"sqlite", SqliteProvider{}, statements, true, false, true, false},
           // Each GO batch is a request of its own, so it is what the run numbers.
           {"sqlserver", SqlServerProvider{}, {"SELECT 1", "SELECT 2", "UPDATE t SET a = 1"}, false, false, true, true},
       }) {
    SCOPED_TRACE(c.engine);
    const ScriptShape shape = engine_script_shape(c.provider, statements);
    EXPECT_EQ(shape.statements, c.sent);
    EXPECT_EQ(shape.announces_all_first, c.announces_all_first);
    EXPECT_EQ(shape.counts_like_oracle, c.counts_like_oracle);
    EXPECT_EQ(shape.transaction_failure_ends_run, c.transaction_failure_ends_run);
    EXPECT_EQ(shape.connection_failure_ends_run, c.connection_failure_ends_run);
  }
}

}  // namespace
}  // namespace quorvel::db
