#pragma once
// The connection settings the front end sends to test or save a connection.
// Secrets ride along here but are never stored in the local store.

#include <cstdint>
#include <optional>
#include <string>

#include "db/connection/ssh_config.hpp"
#include "pii/privacy_settings.hpp"
#include "core/record.hpp"
#include "db/model/engine.hpp"

namespace quorvel::db {

struct SshInput {
  bool enabled = false;
  std::string host{};
  std::uint16_t port = 22;
  std::string username{};
  db::SshAuth auth = db::SshAuth::kPassword;
  std::optional<std::string> key_path{};
  std::optional<std::string> password{};
  std::optional<std::string> passphrase{};
  bool operator==(const SshInput&) const = default;
};

constexpr auto record_description(const SshInput*) {
  return core::describe_record<SshInput>(
      "SshInput", core::required("enabled", &SshInput::enabled), core::field("host", &SshInput::host),
      core::field("port", &SshInput::port), core::field("username", &SshInput::username),
      core::field("auth", &SshInput::auth), core::field("keyPath", &SshInput::key_path),
      core::field("password", &SshInput::password), core::field("passphrase", &SshInput::passphrase));
}

struct ConnectionInput {
  std::optional<std::string> id{};
  std::string project_id{};
  std::string name{};
  DbType db_type = DbType::kPostgresql;
  std::string host{};
  std::uint16_t port = 0;
  std::string username{};
  // Absent: saving keeps the stored password, testing uses it.
  std::optional<std::string> password{};
  std::string database{};  // for SQLite the file path
  SslMode ssl_mode = SslMode::kDisable;
  bool pinned = false;
  std::uint32_t timeout_secs = 30;
  std::optional<std::string> schema_path{};
  std::optional<std::string> schema{};
  std::optional<bool> read_only{};
  std::optional<SshInput> ssh{};
  std::optional<pii::PrivacySettings> privacy{};
  // When not blank, overrides engine, host, port, database, TLS and, when it
  // carries them, user, password and schema (connection_url.hpp).
  std::optional<std::string> connection_url{};
  std::optional<std::string> updated_at{};
  bool operator==(const ConnectionInput&) const = default;
};

constexpr auto record_description(const ConnectionInput*) {
  using C = ConnectionInput;
  return core::describe_record<C>(
      "ConnectionInput", core::field("id", &C::id), core::required("projectId", &C::project_id),
      core::required("name", &C::name), core::required("dbType", &C::db_type), core::required("host", &C::host),
      core::required("port", &C::port), core::required("username", &C::username),
      core::field("password", &C::password), core::required("database", &C::database),
      core::required("sslMode", &C::ssl_mode), core::required("pinned", &C::pinned),
      core::required("timeoutSecs", &C::timeout_secs), core::field("schemaPath", &C::schema_path),
      core::field("schema", &C::schema), core::field("readOnly", &C::read_only), core::field("ssh", &C::ssh),
      core::field("privacy", &C::privacy), core::field("connectionUrl", &C::connection_url),
      core::field("updatedAt", &C::updated_at));
}

}  // namespace quorvel::db
