/*
 * Checks how a server's version text and its stored engine type become the engine description that
 * is serialized to JSON.
 */
#include "db/model/engine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "db/model/engine_profile.hpp"

namespace quorvel::db {
namespace {

TEST(EngineDescriptor, ParsesVersionsAndProfiles) {
  // The part before the first dot must be a whole number, optionally with a plus sign, that fits
  // 32 bits. So "+8.0" gives 8, while "16beta1" and "4294967296" give 0.
  const std::vector<std::pair<std::string_view, std::uint32_t>> versions = {
      {"16.2", 16}, {"10.11.6", 10}, {"unknown", 0}, {"", 0},           {"-5", 0},
      {"+8.0", 8},  {"16beta1", 0},  {"+", 0},        {"8.0.36-0ubuntu0.22.04.1", 8}, {"4294967296", 0}};
  for (const auto& [text, major] : versions) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_major_version(text), major);
  }
  const EngineProfile maria = engine_profile_of_type(DbType::kMariadb);
  EXPECT_EQ(maria.kind, EngineKind::kMySql);
  // Members not named here take their defaults, so a profile built from the type alone must leave
  // them at those defaults too.
  EXPECT_EQ(maria.info, (EngineInfo{.engine = DbType::kMariadb, .engine_label = "MariaDB"}));
  EXPECT_EQ(core::to_json_text(build_engine_info(DbType::kSqlite, "3.40.1")),
            R"({"engine":"sqlite","engineLabel":"SQLite","version":"3.40.1","majorVersion":3})");
}

}  // namespace
}  // namespace quorvel::db
