/*
 * Runs SQL over one ODBC connection and turns what the driver returns into typed cells. A caller
 * builds a connection string, opens a session with it, then calls execute, which binds the values,
 * runs the request and pushes columns, rows and counts into a sink as they arrive. Text crosses
 * the driver boundary as UTF-16 and is UTF-8 everywhere else. Failed ODBC calls that matter become
 * OdbcError, filled from the handle's diagnostic records. The handle of the running statement is
 * shared with cancel() under a mutex, so another thread can stop a request.
 */
#include "db/odbc/odbc_session.hpp"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/unicode_text.hpp"

namespace quorvel::db::odbc {
namespace {

// SQL Server's own type codes that drivers report beyond the ODBC standard.
constexpr SQLSMALLINT kSsTime2 = -154;

// The casts between char16_t and SQLWCHAR buffers below rely on this size.
static_assert(sizeof(SQLWCHAR) == 2, "unixODBC is built with 2-byte SQLWCHAR");

// Decodes one code point per round and never fails: a malformed byte becomes U+FFFD and is skipped
// alone, so decoding resumes at the next byte.
std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result, as no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    char32_t code = 0xFFFD;
    std::size_t length = 1;
    if (byte < 0x80) {
      code = byte;
    } else {
      // Gives the number of continuation bytes that the lead byte announces. A stray continuation
      // byte (0x80 to 0xBF) or a lead from 0xF8 up gives 0 and stays U+FFFD.
      std::size_t extra = byte >= 0xF8 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
      if (extra > 0 && i + extra < text.size()) {
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra
        // bytes. For C3 A9 this gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
        char32_t value = byte & (0x3F >> extra);
        bool ok = true;
        for (std::size_t k = 1; k <= extra; ++k) {
          if (!core::is_utf8_continuation(text[i + k])) {
            ok = false;
            break;
          }
          value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (ok && value <= 0x10FFFF) {
          code = value;
          length = extra + 1;
        }
      }
    }
    // Code points beyond 16 bits need a surrogate pair. U+1F600 leaves 0xF600, whose upper bits
    // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return out;
}

// Joins surrogate pairs into one code point; a surrogate without its partner, also at the very
// end, becomes U+FFFD, so the output stays valid UTF-8.
std::string utf16_to_utf8(const SQLWCHAR* text, std::size_t length) {
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      unit = 0xFFFD;
    }
    core::append_utf8(out, unit);
  }
  return out;
}

// The messages of every diagnostic record, one a line; the SQLSTATE and the
// server's native error number (0 from the driver itself: none) of the first.
std::string diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle, std::string& sqlstate,
                        std::optional<std::int64_t>& native_error) {
  std::string message;
  // Records are numbered from 1, and the first call that does not succeed marks the end of the
  // list.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[1024] = {};
    SQLSMALLINT text_length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, record, state, &native, text, 1024, &text_length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (record == 1) {
      sqlstate = utf16_to_utf8(state, 5);
      if (native != 0) native_error = native;
    }
    if (!message.empty()) message.push_back('\n');
    // The driver reports the full length even when it had to cut the message, so the length is
    // clamped: 1,500 becomes the 1,023 units that fit before the terminator, and a negative one
    // becomes 0.
    message += utf16_to_utf8(text, std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(text_length, 0)), 1023));
  }
  if (message.empty()) message = "the ODBC driver reported a failure without a message";
  return message;
}

[[noreturn]] void throw_diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle) {
  std::string sqlstate;
  std::optional<std::int64_t> native_error;
  std::string message = diagnostics(handle_type, handle, sqlstate, native_error);
  throw OdbcError(sqlstate, message, native_error);
}

// SQL_SUCCESS_WITH_INFO passes as success, but SQL_NO_DATA counts as a failure. Callers for whom
// "no data" is a normal end must test for it before calling this.
void check(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle) {
  if (!SQL_SUCCEEDED(rc)) throw_diagnostics(handle_type, handle);
}

// Values that could end their attribute or be read as a braced value go in
// braces; plain ones stay bare, which every driver reads the same way.
bool needs_braces(std::string_view value) {
  if (value.find_first_of(";{}=") != std::string_view::npos) return true;
  // Blanks at either end could be trimmed from a bare value, so they need braces too. An empty
  // value stays bare.
  return !value.empty() && (value.front() == ' ' || value.back() == ' ' || value.front() == '\t' || value.back() == '\t');
}

// Names are written without any quoting, so a character that could end the name or start a value
// has to be refused. The explicit ASCII ranges keep the answer independent of the locale.
bool key_is_plain(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Collects a column of any length by calling SQLGetData until the driver says the value is
// complete; each call continues where the last one stopped. A NULL sets is_null and gives an empty
// string, so callers must look at the flag to tell it from empty text.
std::string read_wide_text(SQLHSTMT statement, SQLUSMALLINT column, bool& is_null) {
  std::u16string collected;
  SQLWCHAR buffer[2048];
  is_null = false;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement, column, SQL_C_WCHAR, buffer, sizeof(buffer), &indicator);
    if (rc == SQL_NO_DATA) break;
    check(rc, SQL_HANDLE_STMT, statement);
    if (indicator == SQL_NULL_DATA) {
      is_null = true;
      return {};
    }
    // One unit of each chunk is lost to the terminator that the driver writes.
    std::size_t capacity_units = sizeof(buffer) / sizeof(SQLWCHAR) - 1;
    // The indicator holds the bytes that were left before this call, not the bytes delivered. For
    // 5,000 units it reads 10,000, then 5,906, then 1,812, so the chunks are 2,047, 2,047 and 906
    // units.
    std::size_t units = (indicator == SQL_NO_TOTAL || indicator / 2 > static_cast<SQLLEN>(capacity_units))
                            ? capacity_units
                            : static_cast<std::size_t>(indicator / 2);
    collected.append(reinterpret_cast<const char16_t*>(buffer), units);
    // SQL_SUCCESS marks the last chunk; SQL_SUCCESS_WITH_INFO means that the value was cut and
    // more is waiting.
    if (rc == SQL_SUCCESS) break;
  }
  // Converting only after all chunks are joined keeps a surrogate pair that fell across two chunks
  // whole.
  return utf16_to_utf8(reinterpret_cast<const SQLWCHAR*>(collected.data()), collected.size());
}

// Works in chunks like read_wide_text, but binary data has no terminator, so the whole buffer
// counts: 20,000 bytes arrive as 8,192, 8,192 and 3,616.
std::string read_bytes(SQLHSTMT statement, SQLUSMALLINT column, bool& is_null) {
  std::string collected;
  char buffer[8192];
  is_null = false;
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement, column, SQL_C_BINARY, buffer, sizeof(buffer), &indicator);
    if (rc == SQL_NO_DATA) break;
    check(rc, SQL_HANDLE_STMT, statement);
    if (indicator == SQL_NULL_DATA) {
      is_null = true;
      return {};
    }
    std::size_t got = (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(sizeof(buffer)))
                          ? sizeof(buffer)
                          : static_cast<std::size_t>(indicator);
    collected.append(buffer, got);
    if (rc == SQL_SUCCESS) break;
  }
  return collected;
}

// Reads one fixed-size value; true when it was NULL.
template <typename T>
bool read_fixed(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type, T& value) {
  SQLLEN indicator = 0;
  check(SQLGetData(statement, column, c_type, &value, sizeof(value), &indicator), SQL_HANDLE_STMT, statement);
  return indicator == SQL_NULL_DATA;
}

// "HH:MM:SS[.fffffff]" as drivers print a time of day.
void parse_time_text(const std::string& text, Cell& cell) {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int consumed = 0;
  // The %n is not counted in sscanf's result, so 3 means that all three numbers were read. Text of
  // another shape is kept as it came, as kOther.
  if (std::sscanf(text.c_str(), "%d:%d:%d%n", &hour, &minute, &second, &consumed) < 3) {
    cell.kind = CellKind::kOther;
    cell.text = text;
    return;
  }
  cell.kind = CellKind::kTime;
  cell.hour = hour;
  cell.minute = minute;
  cell.second = second;
  std::uint32_t nanos = 0;
  std::size_t pos = static_cast<std::size_t>(consumed);
  if (pos < text.size() && text[pos] == '.') {
    // Each digit is worth a tenth of the one before, starting at 100 ms in nanoseconds: ".1234567"
    // gives 123,456,700. The scale reaches 0 after nine digits, so further ones are ignored.
    std::uint32_t scale = 100'000'000;
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && scale > 0; ++pos, scale /= 10)
      nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
  }
  cell.nanos = nanos;
}

// Chooses the C type to ask the driver for from the column's SQL type. In every branch a NULL
// returns the cell as it was constructed, before a kind is set, so the kind must be assigned only
// after the NULL test.
Cell read_cell(SQLHSTMT statement, SQLUSMALLINT column, int sql_type) {
  Cell cell;
  bool is_null = false;
  switch (sql_type) {
    case SQL_BIT: {
      unsigned char value = 0;
      if (read_fixed(statement, column, SQL_C_BIT, value)) return cell;
      cell.kind = CellKind::kBool;
      cell.integer = value != 0 ? 1 : 0;
      return cell;
    }
    // All integer widths are fetched as 64-bit, so the driver does the widening and one branch
    // serves them.
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: {
      SQLBIGINT value = 0;
      if (read_fixed(statement, column, SQL_C_SBIGINT, value)) return cell;
      cell.kind = CellKind::kInt;
      cell.integer = value;
      return cell;
    }
    // Fetched as a float and then widened, which loses nothing; the separate kind still tells that
    // only single precision stands behind the number.
    case SQL_REAL: {
      float value = 0;
      if (read_fixed(statement, column, SQL_C_FLOAT, value)) return cell;
      cell.kind = CellKind::kReal;
      cell.number = static_cast<double>(value);
      return cell;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      double value = 0;
      if (read_fixed(statement, column, SQL_C_DOUBLE, value)) return cell;
      cell.kind = CellKind::kDouble;
      cell.number = value;
      return cell;
    }
    case SQL_GUID: {
      SQLGUID value{};
      if (read_fixed(statement, column, SQL_C_GUID, value)) return cell;
      cell.kind = CellKind::kGuid;
      // The first three fields are native integers, so the shifts put their high byte first, in
      // the order a GUID is printed: Data1 0x12345678 becomes 12 34 56 78. Data4 is already a byte
      // array and is copied as it is.
      unsigned char bytes[16] = {
          static_cast<unsigned char>(value.Data1 >> 24), static_cast<unsigned char>(value.Data1 >> 16),
          static_cast<unsigned char>(value.Data1 >> 8),  static_cast<unsigned char>(value.Data1),
          static_cast<unsigned char>(value.Data2 >> 8),  static_cast<unsigned char>(value.Data2),
          static_cast<unsigned char>(value.Data3 >> 8),  static_cast<unsigned char>(value.Data3)};
      std::memcpy(bytes + 8, value.Data4, 8);
      cell.text.assign(reinterpret_cast<const char*>(bytes), 16);
      return cell;
    }
    // Read as text to keep every digit; a double would round long decimals.
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
      std::string text = read_wide_text(statement, column, is_null);
      if (is_null) return cell;
      cell.kind = CellKind::kDecimal;
      cell.text = std::move(text);
      return cell;
    }
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME: {
      SQL_TIMESTAMP_STRUCT value{};
      if (read_fixed(statement, column, SQL_C_TYPE_TIMESTAMP, value)) return cell;
      cell.kind = CellKind::kTimestamp;
      cell.year = value.year;
      cell.month = value.month;
      cell.day = value.day;
      cell.hour = value.hour;
      cell.minute = value.minute;
      cell.second = value.second;
      // ODBC gives the fraction of a timestamp in nanoseconds, so no scaling is needed.
      cell.nanos = value.fraction;
      return cell;
    }
    case SQL_TYPE_DATE: {
      SQL_DATE_STRUCT value{};
      if (read_fixed(statement, column, SQL_C_TYPE_DATE, value)) return cell;
      cell.kind = CellKind::kDate;
      cell.year = value.year;
      cell.month = value.month;
      cell.day = value.day;
      return cell;
    }
    // ODBC's own time structure has no field for fractions of a second, so the value is fetched as
    // text and parsed.
    case SQL_TYPE_TIME:
    case kSsTime2: {
      std::string text = read_wide_text(statement, column, is_null);
      if (is_null) return cell;
      parse_time_text(text, cell);
      return cell;
    }
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: {
      std::string bytes = read_bytes(statement, column, is_null);
      if (is_null) return cell;
      cell.kind = CellKind::kBytes;
      cell.text = std::move(bytes);
      return cell;
    }
    // Narrow columns are also asked for as wide text, which leaves the conversion from the
    // column's character set to the driver.
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR: {
      std::string text = read_wide_text(statement, column, is_null);
      if (is_null) return cell;
      cell.kind = CellKind::kText;
      cell.text = std::move(text);
      return cell;
    }
    // A type without a branch of its own is shown in whatever text form the driver converts it to.
    default: {
      std::string text = read_wide_text(statement, column, is_null);
      if (is_null) return cell;
      cell.kind = CellKind::kOther;
      cell.text = std::move(text);
      return cell;
    }
  }
}

// Needs an executed statement with an open result set; columns are numbered from 1. A failed
// description throws, while a missing type name is tolerated.
std::vector<ColumnDescription> describe_columns(SQLHSTMT statement, SQLSMALLINT count) {
  std::vector<ColumnDescription> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(count); ++i) {
    SQLWCHAR name[512] = {};
    SQLSMALLINT name_length = 0;
    SQLSMALLINT data_type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = 0;
    check(SQLDescribeColW(statement, i, name, 512, &name_length, &data_type, &size, &digits, &nullable),
          SQL_HANDLE_STMT, statement);
    ColumnDescription column;
    column.name = utf16_to_utf8(name, std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(name_length, 0)), 511));
    column.sql_type = data_type;
    column.scale = digits;
    SQLWCHAR type_name[128] = {};
    SQLSMALLINT type_length = 0;
    if (SQL_SUCCEEDED(SQLColAttributeW(statement, i, SQL_DESC_TYPE_NAME, type_name, sizeof(type_name), &type_length,
                                       nullptr))) {
      // This length is in bytes, so it is halved: "varchar" reports 14 and takes 7 units. The name
      // length above is already in characters.
      column.type_name = utf16_to_utf8(type_name, std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(type_length, 0)) / 2, 127));
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

// The storage behind one bound marker.
struct ParamBuffer {
  std::u16string wide{};
  std::string narrow{};
  SQLBIGINT integer = 0;
  double real = 0;
  unsigned char bit = 0;
  // The bound value's byte count or SQL_NULL_DATA. It is bound by address and read when the
  // statement executes, so it has to live as long as the data.
  SQLLEN length = 0;
};

// A JSON integer above the signed 64-bit range arrives as text of digits.
std::optional<SQLBIGINT> signed_value(const std::string& digits) {
  // strtoll sets errno only on failure, so an old ERANGE must be cleared first.
  // 9223372036854775807 passes, while 9223372036854775808 sets ERANGE and gives nullopt, as does
  // text with anything after the digits.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  if (errno == ERANGE || end == digits.c_str() || *end != '\0') return std::nullopt;
  return static_cast<SQLBIGINT>(value);
}

// Copies the value into the buffer and hands the driver the buffer's address. Nothing is sent yet:
// the driver reads the memory in SQLExecute, so the buffer may not move or change before that.
void bind_parameter(SQLHSTMT statement, SQLUSMALLINT marker, const BoundValue& value, ParamBuffer& buffer) {
  auto bind = [&](SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, SQLPOINTER data,
                  SQLLEN capacity) {
    check(SQLBindParameter(statement, marker, SQL_PARAM_INPUT, c_type, sql_type, size, digits, data, capacity,
                           &buffer.length),
          SQL_HANDLE_STMT, statement);
  };
  switch (value.kind) {
    case BoundKind::kNull: {
      // An untyped NULL would reach the server as a string, which binary
      // and some date columns refuse to take even when it is NULL.
      SQLSMALLINT sql_type = SQL_VARCHAR;
      // These defaults describe a one-character string, used when the driver cannot tell the
      // marker's type.
      SQLULEN size = 1;
      SQLSMALLINT digits = 0;
      SQLSMALLINT described_type = 0;
      SQLULEN described_size = 0;
      SQLSMALLINT described_digits = 0;
      SQLSMALLINT nullable = 0;
      if (SQL_SUCCEEDED(SQLDescribeParam(statement, marker, &described_type, &described_size, &described_digits,
                                         &nullable)) &&
          described_type != SQL_UNKNOWN_TYPE) {
        sql_type = described_type;
        // Drivers may describe a size of 0, which is not valid for variable-length types when
        // binding.
        size = std::max<SQLULEN>(described_size, 1);
        digits = std::max<SQLSMALLINT>(described_digits, 0);
      }
      buffer.length = SQL_NULL_DATA;
      // The data pointer is only a placeholder, since SQL_NULL_DATA in the length tells the driver
      // to ignore it.
      bind(SQL_C_CHAR, sql_type, size, digits, &buffer.bit, 0);
      return;
    }
    case BoundKind::kBool:
      // Only the exact text "true" gives 1; anything else gives 0.
      buffer.bit = value.text == "true" ? 1 : 0;
      buffer.length = sizeof(buffer.bit);
      bind(SQL_C_BIT, SQL_BIT, 1, 0, &buffer.bit, sizeof(buffer.bit));
      return;
    case BoundKind::kInteger:
    case BoundKind::kUnsigned:
      if (std::optional<SQLBIGINT> number = signed_value(value.text)) {
        buffer.integer = *number;
        buffer.length = sizeof(buffer.integer);
        bind(SQL_C_SBIGINT, SQL_BIGINT, 19, 0, &buffer.integer, sizeof(buffer.integer));
      } else {
        // Exact digits as a decimal: a bigint would overflow and a double
        // would round.
        buffer.narrow = value.text;
        buffer.length = static_cast<SQLLEN>(buffer.narrow.size());
        // The precision follows the digit count but is at least 20, the length of the largest
        // unsigned 64-bit value, 18446744073709551615.
        bind(SQL_C_CHAR, SQL_DECIMAL, std::max<SQLULEN>(buffer.narrow.size(), 20), 0, buffer.narrow.data(),
             buffer.length);
      }
      return;
    case BoundKind::kReal:
      buffer.real = std::strtod(value.text.c_str(), nullptr);
      buffer.length = sizeof(buffer.real);
      bind(SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &buffer.real, sizeof(buffer.real));
      return;
    case BoundKind::kText: {
      buffer.wide = utf8_to_utf16(value.text);
      // The length is in bytes while the column size below is in units: five units give 10 and 5.
      buffer.length = static_cast<SQLLEN>(buffer.wide.size() * sizeof(SQLWCHAR));
      // An empty string still needs a column size of 1; its length of 0 keeps the value itself
      // empty. A character outside the 16-bit range counts as two units.
      const SQLULEN units = std::max<SQLULEN>(buffer.wide.size(), 1);
      // nvarchar holds at most 4,000 UTF-16 units; longer text goes as a
      // long Unicode string.
      bind(SQL_C_WCHAR, units > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, units, 0, buffer.wide.data(), buffer.length);
      return;
    }
    case BoundKind::kBytes: {
      buffer.narrow = value.text;
      buffer.length = static_cast<SQLLEN>(buffer.narrow.size());
      const SQLULEN size = std::max<SQLULEN>(buffer.narrow.size(), 1);
      // SQL Server's varbinary(n) ends at 8,000 bytes, so 8,001 bytes go as the long type.
      bind(SQL_C_BINARY, size > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY, size, 0, buffer.narrow.data(),
           buffer.length);
      return;
    }
  }
}

}  // namespace

// Owns the environment and the connection. The running statement is only borrowed: execute
// allocates and frees it.
struct OdbcSession::Handles {
  SQLHENV environment = SQL_NULL_HENV;
  SQLHDBC connection = SQL_NULL_HDBC;
  SQLHSTMT running = SQL_NULL_HSTMT;  // guarded by OdbcSession::statement_mutex_

  // ODBC demands this order: disconnect, free the connection, then free the environment it belongs
  // to. Null handles are skipped, so a session that failed halfway through opening is cleaned up
  // as well.
  ~Handles() {
    if (connection != SQL_NULL_HDBC) {
      SQLDisconnect(connection);
      SQLFreeHandle(SQL_HANDLE_DBC, connection);
    }
    if (environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment);
  }
};

// Writes key=value; for each attribute in the given order. Inside braces a closing brace is
// doubled, so that it does not end the value: Database with the value a;b} becomes
// Database={a;b}}};
std::string build_connection_string(const std::vector<OdbcAttribute>& attributes) {
  std::string out;
  for (const OdbcAttribute& attribute : attributes) {
    if (!key_is_plain(attribute.key)) throw std::invalid_argument("invalid connection attribute name");
    if (attribute.value.find('\0') != std::string::npos)
      throw std::invalid_argument("connection attribute " + attribute.key + " holds a NUL character");
    out += attribute.key;
    out += '=';
    if (attribute.braced || needs_braces(attribute.value)) {
      out += '{';
      for (char c : attribute.value) {
        out.push_back(c);
        if (c == '}') out.push_back('}');
      }
      out += '}';
    } else {
      out += attribute.value;
    }
    out += ';';
  }
  return out;
}

OdbcSession::OdbcSession(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

// Defined here because destroying the unique_ptr needs the complete Handles type.
OdbcSession::~OdbcSession() = default;

// Allocates the handles in the order ODBC requires. The unique_ptr holds them from the start, so
// every throw on the way releases what was already made.
std::unique_ptr<OdbcSession> OdbcSession::open(const std::string& connection_string, std::uint32_t login_timeout_secs) {
  auto handles = std::make_unique<Handles>();
  // Without an environment there is no handle to read diagnostics from, so the error is made by
  // hand.
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handles->environment)))
    throw OdbcError("HY001", "The ODBC driver manager could not allocate an environment");
  // The ODBC version must be set before a connection can be allocated from the environment.
  check(SQLSetEnvAttr(handles->environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_HANDLE_ENV, handles->environment);
  check(SQLAllocHandle(SQL_HANDLE_DBC, handles->environment, &handles->connection), SQL_HANDLE_ENV,
        handles->environment);
  if (login_timeout_secs > 0) {
    auto secs = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout_secs));
    // The login limit only works when set before connecting. Both results are ignored, so a driver
    // that refuses an attribute can still connect.
    SQLSetConnectAttr(handles->connection, SQL_ATTR_LOGIN_TIMEOUT, secs, 0);
    SQLSetConnectAttr(handles->connection, SQL_ATTR_CONNECTION_TIMEOUT, secs, 0);
  }
  std::u16string wide = utf8_to_utf16(connection_string);
  // The completed connection string is not used. A buffer too small for it gives
  // SQL_SUCCESS_WITH_INFO, which still counts as connected.
  SQLWCHAR out[16] = {};
  SQLSMALLINT out_length = 0;
  SQLRETURN rc = SQLDriverConnectW(handles->connection, nullptr,
                                   reinterpret_cast<SQLWCHAR*>(wide.data()), static_cast<SQLSMALLINT>(wide.size()),
                                   out, 16, &out_length, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    std::string sqlstate;
    std::optional<std::int64_t> native_error;
    // The diagnostics live on the connection handle, so they are read before it is freed. Setting
    // it to null afterwards keeps the destructor from disconnecting or freeing it again.
    std::string message = diagnostics(SQL_HANDLE_DBC, handles->connection, sqlstate, native_error);
    SQLFreeHandle(SQL_HANDLE_DBC, handles->connection);
    handles->connection = SQL_NULL_HDBC;
    throw OdbcError(sqlstate, message, native_error);
  }
  return std::unique_ptr<OdbcSession>(new OdbcSession(std::move(handles)));
}

// Runs one request to its end, reporting each result to the sink in the server's order. On an
// exception, from the driver or the sink, the guard still unregisters and frees the statement;
// what the sink already received stays with it.
void OdbcSession::execute(std::string_view sql, const std::vector<BoundValue>& params, ResultSink& sink) {
  SQLHSTMT statement = SQL_NULL_HSTMT;
  check(SQLAllocHandle(SQL_HANDLE_STMT, handles_->connection, &statement), SQL_HANDLE_DBC, handles_->connection);
  struct StatementGuard {
    OdbcSession& session;
    SQLHSTMT statement;
    ~StatementGuard() {
      // Clearing and freeing happen under one lock, so cancel() sees either a live handle or null.
      std::lock_guard lock(session.statement_mutex_);
      session.handles_->running = SQL_NULL_HSTMT;
      SQLFreeHandle(SQL_HANDLE_STMT, statement);
    }
  } guard{*this, statement};
  {
    // The lock covers only the registration. Held during execution, it would block cancel() until
    // the statement was done.
    std::lock_guard lock(statement_mutex_);
    handles_->running = statement;
  }
  if (query_timeout_secs_ > 0) {
    check(SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(query_timeout_secs_)), 0),
          SQL_HANDLE_STMT, statement);
  }
  // Every buffer a marker is bound to stays in place until the request ends.
  std::vector<ParamBuffer> buffers(params.size());
  SQLRETURN rc = SQL_SUCCESS;
  std::u16string wide = utf8_to_utf16(sql);
  if (params.empty()) {
    rc = SQLExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(wide.data()), static_cast<SQLINTEGER>(wide.size()));
  } else {
    // Preparing comes before binding because bind_parameter may call SQLDescribeParam, which needs
    // a prepared statement.
    check(SQLPrepareW(statement, reinterpret_cast<SQLWCHAR*>(wide.data()), static_cast<SQLINTEGER>(wide.size())),
          SQL_HANDLE_STMT, statement);
    for (std::size_t i = 0; i < params.size(); ++i)
      bind_parameter(statement, static_cast<SQLUSMALLINT>(i + 1), params[i], buffers[i]);
    rc = SQLExecute(statement);
  }
  if (rc == SQL_NO_DATA) {
    // A change that touched no row.
    sink.on_row_count(0);
    return;
  }
  check(rc, SQL_HANDLE_STMT, statement);
  // Each round handles one result of the batch: a result with columns is a row set, one without is
  // a count. An INSERT followed by a SELECT gives on_row_count first, then on_columns and the
  // rows.
  for (;;) {
    SQLSMALLINT column_count = 0;
    check(SQLNumResultCols(statement, &column_count), SQL_HANDLE_STMT, statement);
    if (column_count > 0) {
      std::vector<ColumnDescription> columns = describe_columns(statement, column_count);
      sink.on_columns(columns);
      for (;;) {
        SQLRETURN fetched = SQLFetch(statement);
        if (fetched == SQL_NO_DATA) break;
        check(fetched, SQL_HANDLE_STMT, statement);
        // Unwanted rows are still fetched, without reading their cells, so the sink can count them
        // and the results after them are reached.
        if (!sink.wants_cells()) {
          sink.on_dropped_row();
          continue;
        }
        std::vector<Cell> cells;
        cells.reserve(columns.size());
        // Cells are read from left to right, since many drivers allow SQLGetData only in ascending
        // column order.
        for (std::size_t i = 0; i < columns.size(); ++i)
          cells.push_back(read_cell(statement, static_cast<SQLUSMALLINT>(i + 1), columns[i].sql_type));
        sink.on_row(std::move(cells));
      }
    } else {
      // A count that stays negative means the driver has none to give, as under SET NOCOUNT ON,
      // and nothing is reported.
      SQLLEN count = -1;
      if (SQL_SUCCEEDED(SQLRowCount(statement, &count)) && count >= 0)
        sink.on_row_count(static_cast<std::uint64_t>(count));
    }
    // An error in a later statement of the batch surfaces here, after earlier results have already
    // gone to the sink.
    SQLRETURN more = SQLMoreResults(statement);
    if (more == SQL_NO_DATA) break;
    check(more, SQL_HANDLE_STMT, statement);
  }
}

// Meant to be called from another thread while execute is running. The lock is held during
// SQLCancel so that the guard cannot free the handle in the middle of it; with no statement
// registered the call does nothing.
void OdbcSession::cancel() noexcept {
  std::lock_guard lock(statement_mutex_);
  if (handles_->running != SQL_NULL_HSTMT) SQLCancel(handles_->running);
}

}  // namespace quorvel::db::odbc
