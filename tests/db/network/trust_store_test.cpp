/*
 * Checks which certificate authority file is chosen: an existing one when SSL_CERT_FILE is unset,
 * the named one when it is set, and an error with the path when the named file does not exist.
 */
#include "db/network/trust_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/app_error.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::db::network {
namespace {

TEST(SystemTrustStoreFile, IsOpenSslsFileAndSslCertFileNamesAnother) {
  {
    const testing::ScopedEnv unset("SSL_CERT_FILE", nullptr);
    const std::string system = system_trust_store_file();
    EXPECT_TRUE(std::filesystem::is_regular_file(system)) << system;
  }
  testing::TempDir temp;
  const std::filesystem::path bundle = temp.path() / "roots.pem";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // lookup. Its text is no certificate, so the lookup is shown to return the path without
  // demanding valid contents.
  std::ofstream(bundle) << "roots\n";
  {
    const testing::ScopedEnv named("SSL_CERT_FILE", bundle.c_str());
    EXPECT_EQ(system_trust_store_file(), bundle.string());
  }
  const std::filesystem::path missing = temp.path() / "missing.pem";
  const testing::ScopedEnv named("SSL_CERT_FILE", missing.c_str());
  try {
    system_trust_store_file();
    FAIL() << "a missing store was accepted";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.display(), "Connection error: The server's certificate cannot be verified: the system's trusted "
                               "certificate authorities were not found at " +
                                   missing.string() + ".");
  }
}

}  // namespace
}  // namespace quorvel::db::network
