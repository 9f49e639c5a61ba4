#include "db/model/engine_profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <type_traits>
#include <vector>

#include "db/ddl/ddl_dialect.hpp"

namespace quorvel::db {
namespace {

struct KindCase {
  DbType type = DbType::kPostgresql;
  EngineKind kind = EngineKind::kPostgres;
};

// Every stored engine type names the provider kind (and so the SQL and DDL
// dialect) that serves it; MySQL and MariaDB share one.
const std::vector<KindCase> kKindCases = {
    {DbType::kPostgresql, EngineKind::kPostgres}, {DbType::kMysql, EngineKind::kMySql},
    {DbType::kMariadb, EngineKind::kMySql},       {DbType::kOracle, EngineKind::kOracle},
    {DbType::kSqlserver, EngineKind::kSqlServer}, {DbType::kSqlite, EngineKind::kSqlite},
};

TEST(EngineKindOfType, EveryEngineTypeMapsToItsKind) {
  std::set<EngineKind> reached;
  for (const auto& [type, text] : core::enum_of<DbType>().values) {
    SCOPED_TRACE(text);
    const auto found = std::find_if(kKindCases.begin(), kKindCases.end(),
                                    [type = type](const KindCase& c) { return c.type == type; });
    ASSERT_NE(found, kKindCases.end()) << "an engine type without a case";
    EXPECT_EQ(engine_kind_of_type(type), found->kind);
    const EngineProfile profile = engine_profile_of_type(type);
    EXPECT_EQ(profile.kind, found->kind);
    EXPECT_EQ(profile.info.engine, type);
    EXPECT_EQ(profile.info.engine_label, engine_label(type));
    reached.insert(found->kind);
  }
  // Every kind, and so every provider alternative, is reached by a type.
  EXPECT_EQ(reached, (std::set<EngineKind>{EngineKind::kPostgres, EngineKind::kMySql, EngineKind::kOracle,
                                           EngineKind::kSqlServer, EngineKind::kSqlite}));
  static_assert(std::is_same_v<ddl::DdlDialect, EngineKind>, "the DDL dialect is the engine kind");
}

}  // namespace
}  // namespace quorvel::db
