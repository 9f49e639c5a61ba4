/*
 * Checks two text decisions that need no server: whether a time zone name is accepted for a SET
 * statement, and whether a statement counts as a plain read in the dialect of the given engine.
 */
#include "db/network/session_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvel::db::network {
namespace {

TEST(SessionRun, ZoneNamesThatMayBePlacedInASetStatement) {
  // The limit is 64 characters: 64 letters pass and 65 fail. A quote, a backslash, a trailing
  // space and a non-ASCII letter are each enough to refuse a name.
  for (const auto& [zone, valid] : std::vector<std::pair<std::string, bool>>{
           {"Europe/Madrid", true}, {"+02:00", true}, {"SYSTEM", true}, {"Etc/GMT-3", true},
           {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"", false}, {"Europe/Madrid ", false},
           {"UTC'", false}, {"a\\b", false}, {"Zürich", false}}) {
    SCOPED_TRACE(zone);
    EXPECT_EQ(is_valid_session_time_zone(zone), valid);
  }
}

TEST(SessionRun, OnlyPlainReadsAreStoppedEarly) {
  constexpr EngineKind kPg = EngineKind::kPostgres;
  constexpr EngineKind kMy = EngineKind::kMySql;
  EXPECT_TRUE(is_plain_read("  -- note\n select * from t", kPg, false));
  EXPECT_TRUE(is_plain_read("/* a */ (SELECT 1)", kPg, false));
  EXPECT_TRUE(is_plain_read("TABLE t", kPg, false));
  // The statement ends in a SELECT, but the DELETE inside the WITH changes rows, so the first
  // keyword alone cannot decide.
  EXPECT_FALSE(is_plain_read("WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", kPg, false));
  EXPECT_TRUE(is_plain_read("WITH x AS (SELECT 1) SELECT * FROM x", kMy, true));
  EXPECT_FALSE(is_plain_read("UPDATE t SET a = 1 RETURNING *", kMy, true));
  EXPECT_FALSE(is_plain_read("INSERT INTO t SELECT * FROM u RETURNING *", kMy, true));
  // Comments end where the engine ends them: PostgreSQL nests them, and
  // "#" opens one in MySQL only.
  EXPECT_FALSE(is_plain_read("/* a /* b */ SELECT */ DELETE FROM t RETURNING *", kPg, false));
  EXPECT_FALSE(is_plain_read("# SELECT\nDELETE FROM t", kMy, true));
  EXPECT_EQ(leading_keyword("# SELECT\nDELETE FROM t", kMy), "DELETE");
  // PostgreSQL does not skip this line as a comment, and it does not start with a word, so the
  // keyword is empty.
  EXPECT_EQ(leading_keyword("#SELECT", kPg), "");
}

}  // namespace
}  // namespace quorvel::db::network
