// MyISAM and Aria keep the rows a failing multi-row INSERT wrote before its
// bad row, and ROLLBACK does not take them back: a batched insert into such a
// table must neither send those rows again nor blame the wrong row.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "db/mysql/my_connection.hpp"
#include "db/mysql/my_executor.hpp"
#include "db/provider/db_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db {
namespace {

TEST(RowBatchWithoutTransactions, TheRowsBeforeTheFailingOneGoInOnceOnMariaDb) {
  QUORVEL_REQUIRE_MARIADB(server);
  core::Runtime runtime;
  LiveConnection importer{.provider = engine_connect(server.record, server.password, runtime)};
  const mysql::MyOpened checker = mysql::my_engine_connect(server.record, server.password);
  std::vector<std::vector<BoundValue>> rows;
  for (const char* id : {"1", "2", "2", "3"}) rows.push_back({BoundValue{.kind = BoundKind::kText, .text = id}});

  for (const char* engine : {"Aria", "MyISAM"}) {
    SCOPED_TRACE(engine);
    mysql::my_run_statements(checker.handle,
                             {"DROP TABLE IF EXISTS untransacted_rows",
                              fmt::format("CREATE TABLE untransacted_rows (id INT PRIMARY KEY) ENGINE={}", engine)},
                             network::RunRequest{.timeout_secs = 30});
    std::string failure = "no error";
    try {
      insert_table_row_batch(importer, TableRef{.schema = server.record.database, .name = "untransacted_rows"},
                             {"id"}, rows, {});
    } catch (const core::AppError& error) {
      failure = error.display();
    }
    EXPECT_NE(failure.find("Duplicate entry '2'"), std::string::npos) << failure;
    const mysql::MyRows kept = mysql::my_fetch_all(
        checker.handle, "SELECT GROUP_CONCAT(id ORDER BY id) FROM untransacted_rows", {});
    ASSERT_EQ(kept.rows.size(), 1u);
    EXPECT_EQ(kept.rows[0][0], "1,2");
  }
  mysql::my_run_statements(checker.handle, {"DROP TABLE untransacted_rows"}, network::RunRequest{.timeout_secs = 30});
}

}  // namespace
}  // namespace quorvel::db
