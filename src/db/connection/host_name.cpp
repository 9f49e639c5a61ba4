#include "db/connection/host_name.hpp"


namespace quorvel::db {

std::string normalize_host(std::string_view host) {
  std::string lowered(host);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "localhost") return "127.0.0.1";
  return lowered;
}

}  // namespace quorvel::db
