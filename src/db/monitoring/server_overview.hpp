#pragma once
// One snapshot of a database server's load behind an open connection:
// uptime, connections against their maximum, throughput, cache hit ratio,
// data size and the program's own session. Rates are averages over the
// server's counters since start-up, never samples.

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "db/model/engine.hpp"
#include "db/monitoring/monitor_frame.hpp"

namespace quorvel::db::monitoring {

struct ServerOverview {
  DbType engine = DbType::kPostgresql;
  std::string version{};
  std::optional<std::uint64_t> uptime_secs{};
  std::optional<std::uint32_t> connections_active{};
  std::optional<std::uint32_t> connections_max{};
  std::optional<double> queries_per_sec{};
  std::optional<double> cache_hit_ratio{};
  std::optional<std::uint64_t> data_size_bytes{};
  std::optional<std::uint64_t> disk_free_bytes{};  // no engine fills it
  std::optional<std::string> current_session_id{};
  bool limited_access = false;
  std::optional<std::string> limited_message{};
};

constexpr auto record_description(const ServerOverview*) {
  return core::describe_record<ServerOverview>(
      "ServerOverview", core::field("engine", &ServerOverview::engine), core::field("version", &ServerOverview::version),
      core::field("uptimeSecs", &ServerOverview::uptime_secs),
      core::field("connectionsActive", &ServerOverview::connections_active),
      core::field("connectionsMax", &ServerOverview::connections_max),
      core::field("queriesPerSec", &ServerOverview::queries_per_sec),
      core::field("cacheHitRatio", &ServerOverview::cache_hit_ratio),
      core::field("dataSizeBytes", &ServerOverview::data_size_bytes),
      core::field("diskFreeBytes", &ServerOverview::disk_free_bytes),
      core::field("currentSessionId", &ServerOverview::current_session_id),
      core::field("limitedAccess", &ServerOverview::limited_access),
      core::field("limitedMessage", &ServerOverview::limited_message));
}

// The engine's statements one after another: the own-session statement, the
// main statistics statement (a rights refusal marks the overview limited;
// any other failure is thrown), then the optional ones, whose failures only
// leave their figure absent. Throws AppError, and the SQLite refusal.
ServerOverview gather_server_overview(LiveConnection& connection);

}  // namespace quorvel::db::monitoring
