/*
 * Holds the parts of the Oracle connection layer that need no client library: preparing settings
 * and the connect descriptor, choosing how a value is bound, describing object cells and
 * collecting a query's rows. Connecting takes two steps, first oracle_settings, then
 * oracle_connect_descriptor, which checks the texts before they are written into it. The functions
 * keep no state between calls.
 */
#include "db/oracle/oracle_client.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "core/app_error.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::db::oracle {
namespace {

// Characters with a meaning in connect descriptors: parentheses and equals
// signs build parameters, quotes and backslashes escape, blanks end values.
void check_descriptor_value(std::string_view what, std::string_view value) {
  if (value.empty()) throw core::AppError::connection(fmt::format("The Oracle {} is empty", what));
  for (char c : value) {
    // The cast matters where char is signed: bytes of 0x80 and above, as in UTF-8 names, would be
    // negative there, compare below the blank and be refused.
    bool reserved = c == '(' || c == ')' || c == '=' || c == '"' || c == '\'' || c == '\\' || c == '#' ||
                    static_cast<unsigned char>(c) <= ' ';
    if (reserved)
      throw core::AppError::connection(
          fmt::format("The Oracle {} holds a character that Oracle Net does not allow there", what));
  }
}

template <typename Number>
bool parse_number(const std::string& text, Number& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be a number that fits: "12a" stops early and an empty text has no digits,
  // so both give false.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// Numbers that do not fit the signed 64-bit form fall back to kText, so their digits travel
// unchanged instead of being rounded or wrapped.
OracleBind oracle_bind_of(const BoundValue& value, std::size_t position) {
  const OracleBind text{.form = OracleBindForm::kText};
  switch (value.kind) {
    case BoundKind::kNull:
      return {};
    case BoundKind::kBool:
      return {.form = OracleBindForm::kInteger, .integer = value.text == "true" ? 1 : 0};
    case BoundKind::kInteger: {
      std::int64_t number = 0;
      return parse_number(value.text, number) ? OracleBind{.form = OracleBindForm::kInteger, .integer = number} : text;
    }
    case BoundKind::kUnsigned: {
      std::uint64_t number = 0;
      // 9223372036854775807 is still sent as an integer; 9223372036854775808 goes as text, since
      // the cast below would not keep its value.
      if (!parse_number(value.text, number) || number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return text;
      return {.form = OracleBindForm::kInteger, .integer = static_cast<std::int64_t>(number)};
    }
    case BoundKind::kReal:
      return {.form = OracleBindForm::kDouble, .real = std::strtod(value.text.c_str(), nullptr)};
    case BoundKind::kText:
      return text;
    case BoundKind::kBytes:
      throw bytes_refusal(position, kOracleBytesRefusal);
  }
  return text;
}

OracleValue oracle_object_value(const OracleObjectType& type, const std::optional<OracleObjectFetch>& fetch) {
  constexpr std::int16_t kNullIndicator = -1;
  // Only a fetch can show that the instance is NULL; without one the cell still names its type.
  if (fetch && fetch->indicator == kNullIndicator) return {};
  OracleValue value{.kind = type.collection ? OracleValueKind::kCollection : OracleValueKind::kObject,
                    .text = type.name};
  if (!type.collection)
    value.count = type.attributes;
  else if (fetch)
    value.count = static_cast<std::uint32_t>(std::max<std::int32_t>(fetch->elements, 0));
  return value;
}

// Only a database name that is entirely blank becomes ORCL. Any other is kept as typed, so blanks
// around it are refused later by the descriptor check.
OracleSettings oracle_settings(std::string_view host, std::uint16_t port, std::string_view username,
                               std::string_view password, std::string_view database, SslMode ssl_mode) {
  return OracleSettings{.host = std::string(host),
                        .port = port,
                        .service_name = core::trim_unicode_white_space(database).empty() ? "ORCL" : std::string(database),
                        .username = std::string(username),
                        .password = std::string(password),
                        .tls = ssl_mode != SslMode::kDisable,
                        .connect_timeout_secs = 30};
}

std::string oracle_connect_descriptor(const OracleSettings& settings) {
  // Host and service name are the only free texts in the descriptor; the port and time-out are
  // numbers and the protocol is one of two words. User name and password are not part of it.
  check_descriptor_value("host name", settings.host);
  check_descriptor_value("service name", settings.service_name);
  return fmt::format(
      "(DESCRIPTION=(CONNECT_TIMEOUT={})(ADDRESS=(PROTOCOL={})(HOST={})(PORT={}))(CONNECT_DATA=(SERVICE_NAME={})))",
      settings.connect_timeout_secs, settings.tls ? "TCPS" : "TCP", settings.host, settings.port,
      settings.service_name);
}

OracleRows OracleSession::query(std::string_view sql, std::size_t max_rows) {
  class Collector : public OracleRowReceiver {
   public:
    explicit Collector(std::size_t max_rows) : max_rows_(max_rows) {}
    void on_columns(const std::vector<std::string>& names) override { rows.columns = names; }
    bool on_row(std::vector<OracleValue> row) override {
      // The limit is noticed on the row after the last one kept: with max_rows 2, the third row is
      // dropped and stops the fetch. A limit of 0 keeps the column names and no rows.
      if (rows.rows.size() >= max_rows_) return false;
      rows.rows.push_back(std::move(row));
      return true;
    }
    OracleRows rows;

   private:
    std::size_t max_rows_;
  };
  Collector collector(max_rows);
  query_each(sql, collector);
  // The move is spelled out because a member of a local object would otherwise be copied on
  // return, rows and all.
  return std::move(collector.rows);
}

}  // namespace quorvel::db::oracle
