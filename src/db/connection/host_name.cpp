#include "db/connection/host_name.hpp"

#include "core/ids.hpp"
#include "store/writes.hpp"

namespace quorvel::db {

std::string normalize_host(std::string_view host) {
  std::string lowered(host);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "localhost") return "127.0.0.1";
  return lowered;
}

store::ConnectionRecord record_from_input(const ConnectionInput& input) {
  return store::ConnectionRecord{
      .id = input.id ? *input.id : core::new_uuid_v4(),
      .project_id = input.project_id,
      .name = input.name,
      .db_type = input.db_type,
      .host = normalize_host(input.host),
      .port = input.port,
      .username = input.username,
      .database = input.database,
      .ssl_mode = input.ssl_mode,
      .pinned = input.pinned,
      .timeout_secs = input.timeout_secs,
      .schema_path = input.schema_path,
      .schema = input.schema,
      .read_only = input.read_only.value_or(false),
      .ssh = input.ssh ? store::normalize_ssh_config(*input.ssh) : std::nullopt,
      .privacy = input.privacy,
  };
}

}  // namespace quorvel::db
