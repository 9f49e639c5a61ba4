#pragma once
// The receivers of a statement's rows as they arrive, for readers that must
// not hold a whole result (the data export, MCP's capped reads). Engines
// call them from the thread that runs the statement.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/record.hpp"

namespace quorvel::db {

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Once, before any row, with the result's column names in result order.
  virtual void on_columns(const std::vector<std::string>& names) = 0;
  // Each row in result order, one JSON cell per column (the result grid's
  // forms). May throw; the statement is then abandoned and the error passes
  // to the caller.
  virtual void on_row(std::vector<core::RawJson> row) = 0;
};

// What a value is, for writing it so that the engine reads it back as the
// same value. The engine decides it from the column's type and the value
// itself (a float's NaN is not a number a JSON reader or every engine takes).
enum class ValueForm {
  kNull,
  // A finite number in the engine's decimal or exponent text, which SQL and
  // JSON both read as a number.
  kNumber,
  // NaN or an infinity of a floating-point (or PostgreSQL numeric) column,
  // in the engine's own text ("NaN", "Infinity", "-Inf", ...): a leading '-'
  // means minus infinity, a leading 'N' or 'n' NaN, anything else plus
  // infinity. Written in the engine's spelling of that value.
  kNonFiniteNumber,
  // A truth value in the engine's own text ("t", "1", "true"); see
  // `value_is_true`.
  kBoolean,
  // A JSON document (object, array, string, number, true, false, null).
  kJsonDocument,
  // The value's raw bytes (any byte, NUL included).
  kBinary,
  // Date, date and time, and date and time with its offset, in the engine's
  // own text: written as typed literals where the engine needs one to read
  // them whatever its session's formats are. On SQL Server and Oracle the
  // text is "YYYY-MM-DD[ HH:MM:SS[.f...]][ +hh:mm]" (Oracle: a leading '-'
  // for a year before 1), which those literals are built from.
  kDate,
  kTimestamp,
  kTimestampWithZone,
  // Anything else, in the engine's own text form of the value.
  kText,
};

struct ValueCell {
  ValueForm form = ValueForm::kNull;
  // Valid only during the call that hands the cell over; empty for kNull.
  std::string_view text{};
};

// True for a kBoolean cell's text that means true: "t", "true", "1", "y",
// "yes", "on" in any case.
bool value_is_true(std::string_view text);

// The failure of an export whose engine cannot read a value as text:
// Query "Cannot export column \"c\" of row 12: <reason>", rows counted
// from 1. Never write such a value as NULL instead.
core::AppError value_read_error(std::string_view column, std::uint64_t row, std::string_view reason);

// Implemented beside RowSink by sinks that keep values (the data export):
// the engine gives such a sink every row as value cells through
// `on_value_row` instead of `on_row`.
class ValueRowSink {
 public:
  virtual ~ValueRowSink() = default;
  // The row's cells in result order. May throw as `on_row`.
  virtual void on_value_row(const std::vector<ValueCell>& cells) = 0;
};

}  // namespace quorvel::db
