/*
 * Picks one certificate file path and proves that it exists before a driver is given it.
 */
#include "db/network/trust_store.hpp"

#include <openssl/x509.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/app_error.hpp"

namespace quorvel::db::network {

std::string system_trust_store_file() {
  const char* named = std::getenv(X509_get_default_cert_file_env());
  // A variable set to an empty string counts as unset.
  const std::string file = named != nullptr && *named != '\0' ? named : X509_get_default_cert_file();
  std::error_code error;
  // The error_code overload does not throw, so an unreadable path also ends in the AppError below.
  if (!std::filesystem::is_regular_file(file, error)) {
    throw core::AppError::connection(fmt::format(
        "The server's certificate cannot be verified: the system's trusted certificate authorities were not found "
        "at {}.",
        file));
  }
  return file;
}

}  // namespace quorvel::db::network
