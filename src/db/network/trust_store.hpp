#pragma once
// The certificate authorities that a connection verifying its server trusts
// when the user names none: the system's own store, the one the user's
// other tools trust. Each engine applies its driver's own override first.

#include <string>

namespace quorvel::db::network {

// The file of the system's trusted authorities, as OpenSSL finds it:
// SSL_CERT_FILE when set, else OpenSSL's default file (on Debian it leads to
// /etc/ssl/certs/ca-certificates.crt). Throws AppError (Connection) when that
// file does not exist.
std::string system_trust_store_file();

}  // namespace quorvel::db::network
