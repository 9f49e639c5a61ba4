// Paging and row editing on SQL Server through the fake client: the texts the
// page sends, and the edits a read-only connection previews but refuses
// before anything reaches the server.

#include <gtest/gtest.h>

#include <functional>

#include "core/app_error.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "db/provider/table_page.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {
namespace {

struct SqlServerPage : ::testing::Test {
  std::shared_ptr<fakes::FakeSqlServer> server = std::make_shared<fakes::FakeSqlServer>();
  LiveConnection connection;

  // A method of its own instead of SetUp, because each test chooses whether the connection is
  // read-only. The flag goes both into the target the provider is opened with and onto the
  // LiveConnection, and the two must agree.
  void open(bool read_only) {
    server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                                          .rows = {{fakes::text_cell("Microsoft SQL Server 2019")}}}}});
    connection.provider = open_sqlserver_with(
        db::ConnectionTarget{.db_type = DbType::kSqlserver, .host = "h", .port = 1433, .username = "sa",
                                .database = "shop", .timeout_secs = 5, .read_only = read_only},
        "secret", server);
    connection.read_only = read_only;
  }
};

TEST_F(SqlServerPage, SendsTheCountAndTheOffsetFetchPage) {
  open(false);
  // The table is named or]ders, and its closing bracket is doubled inside the quoted name, giving
  // [or]]ders]. Left single, it would end the identifier after "or".
  server->respond("SELECT COUNT(*) FROM [dbo].[or]]ders] WHERE (status = N'open' or id < 3)",
                  {.result_sets = {{.columns = {fakes::fake_column("")}, .rows = {{fakes::int_cell(57)}}}}});
  // SQL Server accepts OFFSET and FETCH only after an ORDER BY. With no order given, ORDER BY
  // (SELECT NULL) fills that place without sorting by a column.
  server->respond("SELECT * FROM [dbo].[or]]ders] WHERE (status = N'open' or id < 3) ORDER BY (SELECT NULL) OFFSET "
                  "100 ROWS FETCH NEXT 2 ROWS ONLY",
                  {.result_sets = {{.columns = {fakes::fake_column("id"), fakes::fake_column("status", "nvarchar")},
                                    .rows = {{fakes::int_cell(1), fakes::text_cell("open")},
                                             {fakes::int_cell(2), fakes::null_cell()}}}}});
  const TablePage page = read_table_page(connection, TableRef{.schema = "dbo", .name = "or]ders"}, 100, 2,
                                         "status = N'open' or id < 3", std::nullopt);
  EXPECT_EQ(page.total_count, 57U);
  EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "status"}));
  ASSERT_EQ(page.rows.size(), 2U);
  EXPECT_EQ(page.rows[1][1].text, "null");
  EXPECT_EQ(page.offset, 100U);
  EXPECT_EQ(page.limit, 2U);

  // A bracket that would close the identifier early is refused before
  // anything is sent.
  const std::size_t sent = server->sql_sent().size();
  // The filter opens a bracket and never closes it. Placed inside WHERE (...), the identifier
  // would run on over the closing parenthesis and the paging clause.
  EXPECT_THROW(read_table_page(connection, TableRef{.schema = "dbo", .name = "t"}, 0, 10, "[a = 1", std::nullopt),
               core::AppError);
  EXPECT_EQ(server->sql_sent().size(), sent);
}

TEST_F(SqlServerPage, ReadOnlyConnectionRefusesEditsWithoutContactingTheServer) {
  open(true);
  const TableRef table{.schema = "dbo", .name = "t"};
  // Values travel as raw JSON and become T-SQL literals: the key 1 stays 1, and the JSON string
  // "x" becomes N'x', as the previewed UPDATE shows.
  const DmlChangeRequest change_set{.table = table,
                                    .pk_column = "id",
                                    .updates = {{.pk_value = core::RawJson{"1"},
                                                 .changes = {.entries = {{"a", core::RawJson{"\"x\""}}}}}}};
  // The preview reads the columns and runs nothing.
  EXPECT_EQ(preview_row_changes(connection, change_set, {}),
            std::vector<std::string>{"UPDATE [dbo].[t] SET [a] = N'x' WHERE [id] = 1"});
  // Taken after the preview, whose column lookup may add to the list; from here on the edits must
  // add nothing.
  const std::size_t sent = server->sql_sent().size();

  struct Case {
    std::string activity;
    std::function<void()> edit;
  };
  // Each activity is the phrase expected inside the refusal message. The lambdas capture the
  // test's locals by reference, which works because they run within this loop.
  for (const Case& c : std::initializer_list<Case>{
           {"inserting rows", [&] { insert_table_rows(connection, table, {"a"}, {core::RawJson{"1"}}, {}); }},
           {"editing rows",
            [&] { update_table_cell(connection, table, "id", core::RawJson{"1"}, "a", core::RawJson{"2"}, {}); }},
           {"deleting rows", [&] { delete_table_rows(connection, table, "id", {core::RawJson{"1"}}, {}); }},
           {"applying row changes", [&] { apply_row_changes(connection, change_set, {}); }},
       }) {
    SCOPED_TRACE(c.activity);
    try {
      c.edit();
      // ADD_FAILURE records the failure without leaving the test, so the remaining edits are still
      // tried.
      ADD_FAILURE() << "edited";
    } catch (const core::AppError& error) {
      EXPECT_EQ(error.display(), "This connection is read-only, so " + c.activity +
                                     " cannot run. Turn off read-only in the connection settings to allow it.");
    }
  }
  // One comparison after the loop covers all four edits: a refusal with the right words still
  // fails here if anything was sent first.
  EXPECT_EQ(server->sql_sent().size(), sent);
}

}  // namespace
}  // namespace quorvel::db
