#include "db/oracle/oracle_provider.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "db/provider/engine_ops.hpp"
#include "fakes/fake_oracle.hpp"
#include "db/connection/connection_target.hpp"

namespace quorvel::db {
namespace {

db::ConnectionTarget oracle_record() {
  return db::ConnectionTarget{.db_type = DbType::kOracle, .host = "db.example", .port = 1521, .username = "hr",
                                 .database = "", .timeout_secs = 0};
}

TEST(OracleProvider, WithoutAnOracleClientConnectingNamesWhatToInstall) {
  if (void* library = dlopen("libclntsh.so", RTLD_NOW | RTLD_LOCAL)) {
    dlclose(library);
    GTEST_SKIP() << "an Oracle client is installed here";
  }
  try {
    open_oracle(oracle_record(), "pw");
    FAIL() << "connected without an Oracle client";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.kind(), core::AppErrorKind::kConnection);
    EXPECT_EQ(error.display(), "Connection error: " + std::string(oracle::kOracleClientMissing));
  }
}

TEST(OracleProvider, OpensWithTheServiceNameAndProbesTheVersion) {
  auto server = std::make_shared<fakes::FakeOracle>();
  server->respond("SELECT banner FROM v$version WHERE banner LIKE 'Oracle%'",
                  {.rows = {.columns = {"BANNER"},
                            .rows = {{fakes::ora_text("Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production")}}}});
  db::ConnectionTarget record = oracle_record();
  record.read_only = true;
  OracleProvider provider = open_oracle_with(record, "pw", server);
  EXPECT_EQ(provider.info.version, "19");
  EXPECT_EQ(provider.info.engine_label, "Oracle");
  EXPECT_EQ(provider.handle.service_name, "ORCL");
  EXPECT_EQ(provider.timeout_secs, 1u);

  std::vector<std::string> progress;
  SessionRunRequest request{.timeout_secs = 5};
  request.progress = [&](std::uint32_t current, std::uint32_t total, std::string_view statement) {
    progress.push_back(std::to_string(current) + "/" + std::to_string(total) + " " + std::string(statement));
  };
  SessionRunResult run = execute_in_session(provider, "SELECT 1 FROM DUAL;\n  \nSELECT 2 FROM DUAL", request);
  EXPECT_TRUE(run.result.is_select);
  EXPECT_EQ(progress, (std::vector<std::string>{"1/2 SELECT 1 FROM DUAL", "2/2 SELECT 2 FROM DUAL"}));
  // Every session of a read-only connection starts its work read-only.
  auto calls = server->calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const fakes::FakeOracleCall& call) { return call.sql == "SET TRANSACTION READ ONLY"; }),
            2);
}

TEST(OracleProvider, PackageDefinitionsComeFromDbmsMetadata) {
  auto server = std::make_shared<fakes::FakeOracle>();
  OracleProvider provider = open_oracle_with(oracle_record(), "pw", server);
  server->respond("SELECT DBMS_LOB.SUBSTR(DBMS_METADATA.GET_DDL('PACKAGE', 'PAY', 'HR'), 32767, 1) FROM DUAL",
                  {.rows = {.columns = {"DDL"}, .rows = {{fakes::ora_text("CREATE OR REPLACE PACKAGE PAY AS END;")}}}});
  core::CancelToken cancel;
  EXPECT_EQ(engine_object_definition(provider, "HR", "PAY", "PACKAGE", cancel), "CREATE OR REPLACE PACKAGE PAY AS END;");
  EXPECT_EQ(engine_databases(provider, cancel), std::vector<std::string>{"ORCL"});
}

TEST(OracleProvider, RefusesAServiceNameThatWouldRewriteTheDescriptor) {
  db::ConnectionTarget record = oracle_record();
  record.database = "ORCL)(ADDRESS=(HOST=evil)";
  auto server = std::make_shared<fakes::FakeOracle>();
  EXPECT_THROW(open_oracle_with(record, "pw", server), core::AppError);
  EXPECT_EQ(server->sessions_opened(), 0);
}

}  // namespace
}  // namespace quorvel::db
