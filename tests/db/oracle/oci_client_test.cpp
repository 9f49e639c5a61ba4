/*
 * Checks what a user sees when the Oracle client library cannot be loaded. Building the client and
 * the pool succeeds; the failure comes when a script runs, wrapped in the usual report of the
 * failed statement.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "app/app_error.hpp"
#include "db/oracle/oracle_client.hpp"
#include "db/oracle/oracle_execute.hpp"

namespace quorvel::db::oracle {
namespace {

// RTLD_NOW resolves symbols at load time, so a library whose dependencies cannot be loaded counts
// as not installed.
bool oracle_client_installed() {
  void* library = dlopen("libclntsh.so", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

TEST(OciClient, WithoutTheLibraryConnectingSaysWhatToInstall) {
  if (oracle_client_installed()) GTEST_SKIP() << "an Oracle client is installed here";
  OracleHandle handle{.pool = make_oracle_pool(make_oci_client(), oracle_settings("db", 1521, "hr", "pw", "", SslMode::kDisable)),
                      .timeout_secs = 5};
  core::CancelToken cancel;
  try {
    // The failure belongs to statement 1, so the report says that 0 were applied.
    oracle_execute_script(handle, "SELECT banner FROM v$version WHERE banner LIKE 'Oracle%'", 5, cancel);
    FAIL() << "connected without an Oracle client";
  } catch (const app::AppError& error) {
    EXPECT_EQ(error.display(),
              "Query error: Statement 1 of 1 failed (0 already applied).\n--- SQL ---\nSELECT banner FROM v$version "
              "WHERE banner LIKE 'Oracle%'\n--- Error ---\n" + std::string(kOracleClientMissing));
  }
}

}  // namespace
}  // namespace quorvel::db::oracle
