#pragma once
// Reading one pasted text into the connection settings: a connection URL
// (postgres://, mysql://, mariadb://, oracle://, sqlserver://), a
// "DATABASE_URL=" line of an environment file, or a JDBC URL. Its messages
// are Spanish, as the front end shows them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "db/connection/connection_input.hpp"

namespace quorvel::db {

// What a connection URL names, read by one set of rules for every scheme.
struct ConnectionAddress {
  DbType engine = DbType::kPostgresql;
  std::string host{};      // as normalize_host gives it
  std::uint16_t port = 0;  // the engine's default when none is written
  // Percent-decoded (percent_decode); taken from the query ("user" or
  // "username", "password", "dbname", "database", ...) when the address
  // part has none; "" when neither has one.
  std::string user{};
  std::string password{};
  std::string database{};
  SslMode ssl_mode = SslMode::kDisable;  // from the query's TLS keys
  std::optional<std::string> schema{};   // the query's first schema, when not blank
};

enum class UrlRefusal {
  kNotAUrl,           // the text is not a URI (detail: the parser's message)
  kUnsupportedScheme, // detail: the scheme, lower-cased
  kNoHost,
  kInvalidPort,       // not a number from 0 to 65535
};

struct RefusedUrl {
  UrlRefusal refusal = UrlRefusal::kNotAUrl;
  std::string detail{};
};

// Reads one pasted text: a URL of a known scheme (postgres, postgresql,
// mysql, mysql2, mariadb, oracle, mssql, sqlserver), a "DATABASE_URL=" line
// or a JDBC URL. Never throws; what refuses the text comes back instead,
// for the caller to word.
std::variant<ConnectionAddress, RefusedUrl> read_connection_address(std::string_view text);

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
