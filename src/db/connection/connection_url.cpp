/*
 * Reads a database URL as a user may paste it and lays its parts over a ConnectionInput. The text
 * is trimmed, freed of an environment-variable prefix, turned from JDBC form into a plain URL,
 * percent-encoded where the strict grammar needs it, and only then parsed by Boost.URL. Engine,
 * host and port come from the URL's main parts; user, password and database fall back to query
 * parameters, which also give the TLS mode and schema. read_connection_address returns refusals as
 * values, and parse_connection_url turns them into exceptions before it changes its input.
 */
#include "db/connection/connection_url.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/url/parse.hpp>
#include <charconv>
#include <optional>
#include <vector>

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"
#include "db/connection/host_name.hpp"

namespace quorvel::db {

namespace {

// Ignores the locale and leaves bytes from 0x80 up alone, so lower_ascii keeps each byte at its
// offset; search_path_of_options relies on that.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Accepts one leading plus sign and leading zeros. The digit test comes first because from_chars
// would stop at a foreign character and still report success for the digits before it.
std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  unsigned value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for `unsigned` sets an error code; one that fits there but not in 16 bits,
  // such as 70000, is caught by the last test.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "jdbc:sqlserver://host[:port][;key=value...]" (the text after the prefix)
// as a sqlserver URL.
std::string sqlserver_jdbc_to_url(std::string_view rest) {
  const std::size_t semicolon = rest.find(';');
  const std::string_view address = rest.substr(0, semicolon);
  const std::string_view properties = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);

  std::string_view host = address;
  std::uint16_t port = 1433;
  if (const std::size_t colon = address.rfind(':'); colon != std::string_view::npos) {
    // The address is split only when a valid port follows the last colon. "[::1]" has "1]" there,
    // so it stays whole and keeps port 1433, while "[::1]:1500" is split.
    if (const auto parsed = parse_port_text(address.substr(colon + 1))) {
      host = address.substr(0, colon);
      port = *parsed;
    }
  }
  std::string database;
  std::string schema;
  std::string encrypt = "false";
  std::size_t start = 0;
  while (start <= properties.size()) {
    // A missing semicolon gives npos, which the minimum turns into the end of the text; `start`
    // then lands one past the size and ends the loop. Empty pieces, as after a trailing semicolon,
    // have no equals sign and are skipped.
    const std::size_t end = std::min(properties.find(';', start), properties.size());
    const std::string_view piece = properties.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = lower_ascii(core::trim_unicode_white_space(piece.substr(0, equals)));
    const std::string value(core::trim_unicode_white_space(piece.substr(equals + 1)));
    // When a property is repeated, the last one wins.
    if (key == "databasename" || key == "database") database = value;
    if (key == "currentschema" || key == "current_schema" || key == "schema") schema = value;
    if (key == "encrypt") encrypt = value;
  }
  std::string url = fmt::format("sqlserver://{}:{}/{}?encrypt={}", host, port, database, encrypt);
  if (!schema.empty()) url += fmt::format("&currentSchema={}", schema);
  return url;
}

std::string rewrite_jdbc(std::string_view text) {
  struct Prefix {
    std::string_view from;
    std::string_view to;
  };
  static constexpr std::array<Prefix, 6> kPrefixes{{{"jdbc:postgresql://", "postgresql://"},
                                                    {"jdbc:postgres://", "postgres://"},
                                                    {"jdbc:mysql://", "mysql://"},
                                                    {"jdbc:mariadb://", "mariadb://"},
                                                    {"jdbc:oracle:thin:@//", "oracle://"},
                                                    {"jdbc:oracle:thin:@", "oracle://"}}};
  for (const Prefix& prefix : kPrefixes) {
    if (text.starts_with(prefix.from)) return std::string(prefix.to) + std::string(text.substr(prefix.from.size()));
  }
  constexpr std::string_view kSqlServer = "jdbc:sqlserver://";
  if (text.starts_with(kSqlServer)) return sqlserver_jdbc_to_url(text.substr(kSqlServer.size()));
  return std::string(text);
}

// Characters a browser-style URL parser accepts and percent-encodes, but the
// strict grammar refuses: encoded up front so both read the same text.
std::string encode_lenient_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The percent sign is not in the list, so escapes already written are not encoded twice. A
    // space becomes %20 and "é" becomes %C3%A9, which percent_decode later turns back.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
        c == '|' || c == '\\' || c == '^') {
      out += fmt::format("%{:02X}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Expects the scheme in lower case. SQLite has no scheme here, so its connections cannot be given
// as a URL.
std::optional<DbType> engine_of_scheme(std::string_view scheme) {
  if (scheme == "postgres" || scheme == "postgresql") return DbType::kPostgresql;
  if (scheme == "mysql" || scheme == "mysql2") return DbType::kMysql;
  if (scheme == "mariadb") return DbType::kMariadb;
  if (scheme == "oracle") return DbType::kOracle;
  if (scheme == "mssql" || scheme == "sqlserver") return DbType::kSqlserver;
  return std::nullopt;
}

struct QueryPair {
  std::string_view key;
  std::string_view value;
};

// The pairs are still percent-encoded views into the query's buffer, which must outlive them.
// Splitting at the first equals sign lets a value contain more of them: "a=1&b&c=x=y" gives a with
// "1" and c with "x=y", while b is dropped.
std::vector<QueryPair> query_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    pairs.push_back(QueryPair{piece.substr(0, equals), piece.substr(equals + 1)});
  }
  return pairs;
}

// The decoded value of the first pair whose decoded key is one of `keys`
// (ASCII case ignored); empty when none matches.
std::string query_value(const std::vector<QueryPair>& pairs, std::initializer_list<std::string_view> keys) {
  for (const QueryPair& pair : pairs) {
    const std::string key = percent_decode(pair.key);
    for (std::string_view wanted : keys) {
      // The first matching key ends the search even when its value is empty; later pairs are not
      // tried.
      if (iequals(key, wanted)) return percent_decode(pair.value);
    }
  }
  return {};
}

// One TLS key row: which values give which mode; `otherwise` for the rest.
struct TlsRule {
  std::vector<std::string_view> keys;
  std::vector<std::string_view> disable;
  std::vector<std::string_view> require;
  std::vector<std::string_view> verify;
  SslMode otherwise = SslMode::kDisable;
};

bool listed(const std::vector<std::string_view>& values, std::string_view value) {
  for (std::string_view candidate : values) {
    if (candidate == value) return true;
  }
  return false;
}

SslMode tls_mode(DbType engine, const std::vector<QueryPair>& pairs) {
  std::vector<TlsRule> rules;
  switch (engine) {
    case DbType::kPostgresql:
      // The disable list can stay empty, since "disable" and unknown values both end at
      // `otherwise`.
      rules = {{{"sslmode"}, {}, {"allow", "prefer", "require"}, {"verify-ca", "verify-full"}, SslMode::kDisable}};
      break;
    case DbType::kMysql:
    case DbType::kMariadb:
      rules = {{{"ssl-mode", "sslmode", "usessl"},
                {},
                {"1", "true", "required", "preferred"},
                {"verify_ca", "verify-ca", "verify_identity", "verify-identity"},
                SslMode::kDisable}};
      break;
    case DbType::kOracle:
      rules = {{{"ssl", "tls", "sslmode"},
                {},
                {"1", "true", "require", "required"},
                {"verify", "verify_ca", "verify-full"},
                SslMode::kDisable}};
      break;
    case DbType::kSqlserver:
      // Here an unlisted value such as encrypt=true means require. The second row reads the other
      // way round: trusting the server's certificate gives require, and any other value gives
      // verify.
      rules = {{{"encrypt", "sslmode", "ssl"},
                {"false", "disable", "optional"},
                {},
                {"verify", "strict", "verify-full"},
                SslMode::kRequire},
               {{"trustservercertificate"}, {}, {"1", "true"}, {}, SslMode::kVerify}};
      break;
    case DbType::kSqlite: break;
  }
  // The pairs are walked in URL order and the first one with a known key decides, whatever follows
  // it. For PostgreSQL, "sslmode=prefer" gives require; a query without a TLS key leaves TLS
  // disabled.
  for (const QueryPair& pair : pairs) {
    const std::string key = lower_ascii(pair.key);
    const std::string value = lower_ascii(pair.value);
    for (const TlsRule& rule : rules) {
      if (!listed(rule.keys, key)) continue;
      if (listed(rule.disable, value)) return SslMode::kDisable;
      if (listed(rule.require, value)) return SslMode::kRequire;
      if (listed(rule.verify, value)) return SslMode::kVerify;
      return rule.otherwise;
    }
  }
  return SslMode::kDisable;
}

// The first element of a comma list that is not empty and not "$user",
// after trimming and removing surrounding double, then single quotes.
std::optional<std::string> first_schema(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    std::string_view element = core::trim_unicode_white_space(text.substr(start, end - start));
    start = end + 1;
    while (!element.empty() && element.front() == '"') element.remove_prefix(1);
    while (!element.empty() && element.back() == '"') element.remove_suffix(1);
    while (!element.empty() && element.front() == '\'') element.remove_prefix(1);
    while (!element.empty() && element.back() == '\'') element.remove_suffix(1);
    // The quotes are gone by now, so a quoted "$user" is skipped as well: the list "$user", public
    // gives public.
    if (!element.empty() && element != "$user") return std::string(element);
  }
  return std::nullopt;
}

std::optional<std::string> search_path_of_options(std::string_view options) {
  const std::string lowered = lower_ascii(options);
  std::size_t found = lowered.find("search_path=");
  // The length of the text searched for, including the equals sign; the second form has a blank
  // before that sign and is one longer.
  std::size_t length = 12;
  if (found == std::string::npos) {
    found = lowered.find("search_path =");
    length = 13;
  }
  if (found == std::string::npos) return std::nullopt;
  // The position was found in the lowered copy but cuts the original, so the schema keeps its
  // case. "-c search_path=App,public" is found at 3, leaves "App,public" and gives "App".
  const std::string_view rest = options.substr(found + length);
  std::size_t end = 0;
  while (end < rest.size() && rest[end] != '&' && !core::trim_unicode_white_space(rest.substr(end, 1)).empty()) ++end;
  return first_schema(rest.substr(0, end));
}

// The kind of key decides, not its place in the URL: "schema=a&currentSchema=b" gives b. Within
// one kind the last pair counts.
std::optional<std::string> schema_of_query(const std::vector<QueryPair>& pairs) {
  std::optional<std::string> current_schema, schema, search_path, options;
  for (const QueryPair& pair : pairs) {
    const std::string key = lower_ascii(percent_decode(pair.key));
    const std::string value = percent_decode(pair.value);
    if (key == "currentschema" || key == "current_schema") current_schema = first_schema(value);
    if (key == "schema") schema = first_schema(value);
    if (key == "search_path") search_path = first_schema(value);
    if (key == "options") options = search_path_of_options(value);
  }
  if (current_schema) return current_schema;
  if (schema) return schema;
  if (search_path) return search_path;
  return options;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits behind it is kept as text, so "100%" stays as it is. A
    // plus sign is not read as a space.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      decoded.push_back(text[i]);
    }
  }
  // If the decoded bytes are not valid UTF-8, the whole text is returned as written, including
  // escapes that were fine by themselves: "a%20%FF" comes back unchanged.
  if (!core::is_valid_utf8(decoded)) return std::string(text);
  return decoded;
}

std::variant<ConnectionAddress, RefusedUrl> read_connection_address(std::string_view written) {
  std::string_view text = core::trim_unicode_white_space(written);
  if (text.size() >= 13 && (text.starts_with("DATABASE_URL=") || text.starts_with("database_url="))) {
    text = core::trim_unicode_white_space(text.substr(13));
  }
  // The JDBC rewrite must come before the encoding, because it trims real white space around
  // property values. The string needs a name of its own: the parsed URL, the query pairs and the
  // path below are views into it.
  const std::string rewritten = encode_lenient_characters(rewrite_jdbc(text));

  const auto parsed = boost::urls::parse_uri(rewritten);
  if (!parsed) return RefusedUrl{.refusal = UrlRefusal::kNotAUrl, .detail = parsed.error().message()};
  const boost::urls::url_view& url = *parsed;

  const std::string scheme = lower_ascii(url.scheme());
  const std::optional<DbType> engine = engine_of_scheme(scheme);
  if (!engine) return RefusedUrl{.refusal = UrlRefusal::kUnsupportedScheme, .detail = scheme};
  if (!url.has_authority() || url.encoded_host().empty()) return RefusedUrl{.refusal = UrlRefusal::kNoHost};

  ConnectionAddress address{
      .engine = *engine, .host = normalize_host(url.encoded_host()), .port = default_port(*engine)};
  // An empty port, as in "host:/db", keeps the engine's default. One above 65535 passes the
  // grammar as digits and is refused here.
  if (url.has_port() && !url.port().empty()) {
    const auto port = parse_port_text(url.port());
    if (!port || url.port().front() == '+') return RefusedUrl{.refusal = UrlRefusal::kInvalidPort};
    address.port = *port;
  }

  const std::vector<QueryPair> pairs = query_pairs(url.has_query() ? std::string_view(url.encoded_query()) : "");
  address.user = percent_decode(url.encoded_user());
  // The part before the @ sign wins; the query is asked only when that part is missing or empty.
  // The password follows the same rule.
  if (address.user.empty()) address.user = query_value(pairs, {"user", "username"});
  if (url.has_password()) address.password = percent_decode(url.encoded_password());
  if (address.password.empty()) address.password = query_value(pairs, {"password"});
  // The slashes are removed before decoding, so "/sales/" gives "sales" while an encoded slash
  // (%2F) stays part of the name.
  std::string_view path = url.encoded_path();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  address.database = percent_decode(path);
  if (address.database.empty()) {
    address.database = query_value(pairs, {"dbname", "database", "databasename", "service_name", "sid"});
  }
  address.ssl_mode = tls_mode(*engine, pairs);
  if (auto schema = schema_of_query(pairs)) {
    // A quoted blank passes first_schema, because the quotes are removed after the trimming; it is
    // dropped here so that it does not replace a schema set elsewhere.
    if (!core::trim_unicode_white_space(*schema).empty()) address.schema = std::move(*schema);
  }
  return address;
}

void parse_connection_url(ConnectionInput& input) {
  // Without a URL the separately entered fields stay as they are.
  if (!input.connection_url || core::trim_unicode_white_space(*input.connection_url).empty()) return;
  const std::variant<ConnectionAddress, RefusedUrl> read = read_connection_address(*input.connection_url);
  if (const RefusedUrl* refused = std::get_if<RefusedUrl>(&read)) {
    // Each case throws, so the code below runs only with a complete address and a refused URL
    // leaves `input` untouched. `detail` is filled for the first two refusals only.
    switch (refused->refusal) {
      case UrlRefusal::kNotAUrl:
        throw core::AppError::connection(fmt::format("URL inválida: {}", refused->detail));
      case UrlRefusal::kUnsupportedScheme:
        throw core::AppError::connection(fmt::format(
            "Esquema no soportado: {}. Usa postgres://, mysql://, mariadb://, oracle:// o sqlserver://",
            refused->detail));
      case UrlRefusal::kNoHost:
        throw core::AppError::connection("La URL no incluye host");
      case UrlRefusal::kInvalidPort:
        throw core::AppError::connection("URL inválida: invalid port number");
    }
  }
  ConnectionAddress address = std::get<ConnectionAddress>(read);
  // These five are replaced even when the URL does not mention them: a URL without a database
  // empties that field, and one without a TLS key sets TLS to disabled.
  input.db_type = address.engine;
  input.host = std::move(address.host);
  input.port = address.port;
  input.database = std::move(address.database);
  input.ssl_mode = address.ssl_mode;
  // User, password and schema replace the input's own values only when the URL carries them, so a
  // password can be entered apart from the URL.
  if (!address.user.empty()) input.username = std::move(address.user);
  if (!address.password.empty()) input.password = std::move(address.password);
  if (address.schema) input.schema = std::move(address.schema);
}

}  // namespace quorvel::db
