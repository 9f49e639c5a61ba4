#pragma once
// Reading one pasted text into the connection settings: a connection URL
// (postgres://, mysql://, mariadb://, oracle://, sqlserver://), a
// "DATABASE_URL=" line of an environment file, or a JDBC URL. Its messages
// are Spanish, as the front end shows them.

#include <string>
#include <string_view>

#include "db/connection/connection_input.hpp"

namespace quorvel::db {

// When `input.connection_url` is not blank: overwrites the engine, host,
// port, database and TLS setting, and the user name, password and schema
// when the URL carries them. Throws AppError (Connection) "URL inválida: …",
// "Esquema no soportado: …" or "La URL no incluye host", leaving the input
// unchanged.
void parse_connection_url(ConnectionInput& input);

// "%XX" sequences decoded; the text unchanged when the result is not UTF-8.
// "+" stays "+".
std::string percent_decode(std::string_view text);

}  // namespace quorvel::db
