#include "db/provider/open_connection.hpp"

#include "core/app_error.hpp"
#include "db/ssh_tunnel/tunnel_open.hpp"

namespace quorvel::db {

OpenedConnection open_connection(const ConnectionTarget& record, const std::string& password,
                                 const std::optional<ResolvedSecrets>& secrets, core::Runtime& runtime) {
  if (!record.ssh) return OpenedConnection{.provider = engine_connect(record, password, runtime)};
  Tunneled<DbProvider> tunneled = open_through_ssh_tunnel(
      *record.ssh, record.host, record.port, record.timeout_secs, secrets.value_or(ResolvedSecrets{}),
      [&](std::string host, std::uint16_t port) {
        ConnectionTarget through_tunnel = record;
        through_tunnel.host = std::move(host);
        through_tunnel.port = port;
        return engine_connect(through_tunnel, password, runtime);
      });
  return OpenedConnection{.tunnel = std::move(tunneled.tunnel), .provider = std::move(tunneled.handle)};
}

PooledConnection open_pooled_connection(const ConnectionTarget& record, const std::string& password,
                                        const std::optional<ResolvedSecrets>& secrets, core::Runtime& runtime) {
  OpenedConnection opened = open_connection(record, password, secrets, runtime);
  check_alive(opened.provider);
  auto connection = std::make_shared<LiveConnection>(LiveConnection{.tunnel = std::move(opened.tunnel),
                                                                    .provider = std::move(opened.provider),
                                                                    .read_only = record.read_only,
                                                                    .schema = record.schema});
  EngineInfo info = provider_engine_info(connection->provider);
  return PooledConnection{.connection = std::move(connection), .info = std::move(info)};
}

}  // namespace quorvel::db
