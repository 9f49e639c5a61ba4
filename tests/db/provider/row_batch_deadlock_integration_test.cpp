// A batched row insert chosen as an InnoDB deadlock victim: the server rolls
// back its whole transaction, so the rows it had already sent in that
// transaction must be sent again, and the insert still ends with the error
// of the row that cannot go in.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/app_error.hpp"
#include "core/runtime.hpp"
#include "db/mysql/my_connection.hpp"
#include "db/mysql/my_executor.hpp"
#include "db/provider/db_provider.hpp"
#include "db/model/engine_session.hpp"
#include "db/provider/live_connection.hpp"
#include "db/provider/row_edit_ops.hpp"
#include "support/db_servers.hpp"

namespace quorvel::db {
namespace {

std::string count_of(const mysql::MyHandle& handle, std::string_view sql) {
  const mysql::MyRows rows = mysql::my_fetch_all(handle, sql, {});
  return rows.rows.empty() || rows.rows[0].empty() || !rows.rows[0][0] ? "none" : *rows.rows[0][0];
}

// Returns once a statement on the table waits for a row lock (other tests
// may wait on theirs meanwhile), or fails the test after half a minute.
// InnoDB refreshes the table of transactions only when nobody read it for
// 0.1 s, so it is read at longer intervals.
void wait_for_lock_wait(const mysql::MyHandle& watcher) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count_of(watcher,
                  "SELECT COUNT(*) FROM information_schema.innodb_trx WHERE trx_state = 'LOCK WAIT' AND trx_query LIKE "
                  "'%deadlock_rows%'") == "0") {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no transaction began to wait for a lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

TEST(RowBatchDeadlock, RowsOfTheRolledBackTransactionAreSentAgainOnMariaDb) {
  QUORVEL_REQUIRE_MARIADB(server);
  core::Runtime runtime;
  LiveConnection importer{.provider = engine_connect(server.record, server.password, runtime)};
  LiveConnection rival{.provider = engine_connect(server.record, server.password, runtime)};
  const mysql::MyOpened watcher = mysql::my_engine_connect(server.record, server.password);
  mysql::my_run_statements(watcher.handle,
                           {"DROP TABLE IF EXISTS deadlock_rows",
                            "CREATE TABLE deadlock_rows (id INT PRIMARY KEY) ENGINE=InnoDB"},
                           network::RunRequest{.timeout_secs = 30});

  // The import: a first statement of 100 rows, then one holding 1, 2, 3 and
  // 5, which waits for the rival's 5.
  std::vector<std::vector<BoundValue>> rows;
  for (int id = 10001; id <= 10100; ++id) {
    rows.push_back({BoundValue{.kind = BoundKind::kText, .text = std::to_string(id)}});
  }
  for (const char* id : {"1", "2", "3", "5"}) rows.push_back({BoundValue{.kind = BoundKind::kText, .text = id}});

  // The rival changes far more rows, so InnoDB rolls back the import.
  std::promise<void> rival_ready;
  std::string rival_failure;
  std::thread rival_thread([&] {
    bool ready = false;
    try {
      run_in_engine_session(rival.provider, {}, [&](EngineSession& session) {
        session.begin();
        session.run("INSERT INTO deadlock_rows SELECT seq FROM seq_20000_to_24999", {});
        session.run("INSERT INTO deadlock_rows VALUES (5)", {});
        ready = true;
        rival_ready.set_value();
        wait_for_lock_wait(watcher.handle);
        // Closes the cycle; returns once the victim's rollback freed row 2.
        session.run("INSERT INTO deadlock_rows VALUES (2)", {});
        // The import sends row 2 alone and waits for it again.
        wait_for_lock_wait(watcher.handle);
        session.commit();
      });
    } catch (const core::AppError& error) {
      rival_failure = error.display();
      if (!ready) rival_ready.set_value();
    }
  });
  rival_ready.get_future().wait();
  std::string failure = "no error";
  try {
    insert_table_row_batch(importer, TableRef{.schema = server.record.database, .name = "deadlock_rows"}, {"id"},
                           rows, {});
  } catch (const core::AppError& error) {
    failure = error.display();
  }
  rival_thread.join();

  EXPECT_EQ(rival_failure, "");
  EXPECT_NE(failure.find("Duplicate entry '2'"), std::string::npos) << failure;
  // The rows before the failing one stay, as one commit each would leave them.
  EXPECT_EQ(count_of(watcher.handle, "SELECT COUNT(*) FROM deadlock_rows WHERE id BETWEEN 10001 AND 10100"), "100");
  EXPECT_EQ(count_of(watcher.handle, "SELECT COUNT(*) FROM deadlock_rows WHERE id = 1"), "1");
  EXPECT_EQ(count_of(watcher.handle, "SELECT COUNT(*) FROM deadlock_rows WHERE id = 3"), "0");
  mysql::my_run_statements(watcher.handle, {"DROP TABLE deadlock_rows"},
                           network::RunRequest{.timeout_secs = 30});
}

}  // namespace
}  // namespace quorvel::db
