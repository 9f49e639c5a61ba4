#pragma once
// PostgreSQL cells (text format) to the result grid's JSON values, by the
// column's type: texts and UUIDs as strings, NUMERIC as exact decimal
// strings, integers, floats and booleans as JSON numbers and booleans, JSON
// documents embedded, date-times as formatted strings (TIMESTAMPTZ in UTC),
// BYTEA as a size placeholder, and every other value (other types, NaN and
// infinities, years BC) as the server's text in a string: only NULL is
// null. For an export, to value cells from the same text. Include only in
// the engine's .cpp files.

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "db/model/row_sink.hpp"

namespace quorvel::db::postgres {

// Appends the JSON form of one non-NULL cell of type `type` whose text is
// `text`. `citext_type` is the id the `citext` extension type has on this
// server (0 when it is not installed): extension types have no fixed id.
void append_pg_value_json(std::string& out, Oid type, std::string_view text, Oid citext_type);

// Every cell of one result row as JSON, in column order.
std::vector<core::RawJson> pg_result_row_to_json(const PGresult* result, int row, Oid citext_type);

// True for the texts of a float's or numeric's NaN and infinities.
bool is_non_finite_number(std::string_view text);

// The bytes of a bytea value in the server's text form (hex `\x...`, or the
// older escape form); false when `text` is neither.
bool decode_pg_bytea(std::string_view text, std::string& bytes);

// Hands result rows to a sink in the form it takes: value cells to a
// ValueRowSink (the server's texts by the columns' types, bytea decoded to
// its bytes), JSON cells otherwise.
class PgRowFeed {
 public:
  PgRowFeed(RowSink& sink, Oid citext_type);
  // Throws db::value_read_error for a bytea whose text does not read, and
  // what the sink throws.
  void feed(const PGresult* result, int row);

 private:
  void feed_values(const PGresult* result, int row);

  RowSink& sink_;
  ValueRowSink* value_sink_;
  Oid citext_type_;
  std::uint64_t rows_fed_ = 0;
  // Reused from row to row: the cells handed out, and each column's
  // decoded bytes.
  std::vector<ValueCell> cells_;
  std::vector<std::string> bytes_;
};

}  // namespace quorvel::db::postgres
