#pragma once
// The SSH settings a connection is saved with (no secrets): the SSH server,
// its login name and how the login proves itself.

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"

namespace quorvel::db {

enum class SshAuth { kPassword, kKey };

constexpr auto enum_description(const SshAuth*) {
  return core::describe_enum<SshAuth, 2>("SshAuth", {{{SshAuth::kPassword, "password"}, {SshAuth::kKey, "key"}}});
}

struct SshConfig {
  std::string host{};
  std::uint16_t port = 22;
  std::string username{};
  SshAuth auth = SshAuth::kPassword;
  std::optional<std::string> key_path{};
  bool operator==(const SshConfig&) const = default;
};

constexpr auto record_description(const SshConfig*) {
  return core::describe_record<SshConfig>(
      "SshConfig", core::required("host", &SshConfig::host), core::field("port", &SshConfig::port),
      core::required("username", &SshConfig::username), core::required("auth", &SshConfig::auth),
      core::omit_if_none("keyPath", &SshConfig::key_path));
}

}  // namespace quorvel::db
