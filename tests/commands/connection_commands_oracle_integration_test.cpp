// test_connection on an Oracle connection over the binary's stdio transport:
// without Oracle's client library the answer names what to install.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "db/oracle/oracle_client.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

TEST(OracleConnectionCommand, WithoutTheClientLibraryTestConnectionSaysWhatToInstall) {
  if (void* library = dlopen("libclntsh.so", RTLD_NOW | RTLD_LOCAL)) {
    dlclose(library);
    GTEST_SKIP() << "an Oracle client is installed here";
  }
  testing::TempDir home;
  testing::QuorvelProcess app(home.path());
  const std::string error = app.err(
      "test_connection",
      R"({"input":{"projectId":"p","name":"ora","dbType":"oracle","host":"db.example","port":1521,"username":"hr",)"
      R"("database":"ORCLPDB1","sslMode":"disable","pinned":false,"timeoutSecs":5,"password":"pw"}})");
  EXPECT_EQ(error,
            "Connection error: " + std::string(db::oracle::kOracleClientMissing) + " → db.example:1521");
}

}  // namespace
}  // namespace quorvel
