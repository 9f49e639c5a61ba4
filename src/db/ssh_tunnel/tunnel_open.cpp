/*
 * Rewrites an engine's connect error so that the tunnel's local address reads as the database's,
 * by replacing each whole match of one exact quoted pattern in the message.
 */
#include "db/ssh_tunnel/tunnel_open.hpp"

#include <cctype>

#include <fmt/format.h>

namespace quorvel::db {

core::AppError name_the_database(const core::AppError& engine_error, std::uint16_t local_port,
                                 const std::string& target_host, std::uint16_t target_port) {
  if (engine_error.kind() != core::AppErrorKind::kConnection) return engine_error;
  const std::string local = fmt::format("\"{}\", port {}", kTunnelLocalHost, local_port);
  const std::string target = fmt::format("\"{}\", port {}", target_host, target_port);
  std::string text = engine_error.text();
  bool replaced = false;
  for (std::size_t at = text.find(local); at != std::string::npos; at = text.find(local, at)) {
    const std::size_t end = at + local.size();
    // "port 4012" is not the start of "port 40123".
    if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) {
      at = end;
      continue;
    }
    text.replace(at, local.size(), target);
    // Resuming past the inserted text keeps a target equal to the local address from matching
    // forever.
    at += target.size();
    replaced = true;
  }
  // Without a match the original error goes back, not one rebuilt from its text.
  return replaced ? core::AppError::connection(std::move(text)) : engine_error;
}

}  // namespace quorvel::db
