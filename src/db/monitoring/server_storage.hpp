#pragma once
// Where a database server's storage goes: the size of each database,
// schema, tablespace or file, then the largest tables or segments. Reads
// only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/monitoring/monitor_frame.hpp"

namespace quorvel::db::monitoring {

struct ServerStorageItem {
  std::string scope{};
  std::string name{};
  std::uint64_t size_bytes = 0;
  std::optional<std::string> extra{};
};

constexpr auto record_description(const ServerStorageItem*) {
  return core::describe_record<ServerStorageItem>(
      "ServerStorageItem", core::field("scope", &ServerStorageItem::scope),
      core::field("name", &ServerStorageItem::name), core::field("sizeBytes", &ServerStorageItem::size_bytes),
      core::field("extra", &ServerStorageItem::extra));
}

// The engine's statements in order. PostgreSQL and MySQL drop a failing
// statement's part; Oracle retries a refused step on the user's own views;
// SQL Server's failure is thrown. The list keeps each statement's order and
// is cut at the effective limit. Throws AppError, and the SQLite refusal.
std::vector<ServerStorageItem> list_server_storage(LiveConnection& connection, const DbServerListRequest& request);

}  // namespace quorvel::db::monitoring
