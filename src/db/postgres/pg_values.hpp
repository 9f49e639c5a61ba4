#pragma once
// PostgreSQL cells (text format) to JSON values, by the column's type:
// texts and UUIDs as strings, NUMERIC as exact decimal strings, integers,
// floats and booleans as JSON numbers and booleans, JSON documents embedded,
// date-times as formatted strings (TIMESTAMPTZ in UTC), BYTEA as a size
// placeholder, and every other type as null. Never fails: a value that does
// not read becomes null. Include only in the engine's .cpp files.

#include <libpq-fe.h>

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

// Hands result rows to a sink in the form it takes: the cells' texts to a
// TextRowSink (strings straight from the server, everything else as
// db::append_export_cell_text of its JSON form), JSON cells otherwise.
class PgRowFeed {
 public:
  PgRowFeed(RowSink& sink, Oid citext_type);
  void feed(const PGresult* result, int row);

 private:
  void feed_text(const PGresult* result, int row);

  RowSink& sink_;
  TextRowSink* text_sink_;
  Oid citext_type_;
  // Reused from row to row: the texts of one row end to end, where each
  // ends, the views handed out, and one cell's JSON form.
  std::string texts_;
  std::vector<std::size_t> ends_;
  std::vector<std::string_view> cells_;
  std::string json_;
};

}  // namespace quorvel::db::postgres
