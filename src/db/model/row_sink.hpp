#pragma once
// The receiver of a statement's rows as they arrive, for readers that must
// not hold a whole result (the data export). Engines call it from the
// thread that runs the statement.

#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace quorvel::db {

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Once, before any row, with the result's column names in result order.
  virtual void on_columns(const std::vector<std::string>& names) = 0;
  // Each row in result order, one JSON cell per column. May throw; the
  // statement is then abandoned and the error passes to the caller.
  virtual void on_row(std::vector<core::RawJson> row) = 0;
};

// Implemented beside RowSink by sinks that write text: an engine that reads
// cells as text hands such a sink each row's texts (db::append_export_cell_text
// of what the JSON cells would be) instead of `on_row`, sparing every cell's
// JSON on the way.
class TextRowSink {
 public:
  virtual ~TextRowSink() = default;
  // The texts are valid only during the call. May throw as `on_row`.
  virtual void on_text_row(const std::vector<std::string_view>& cells) = 0;
};

}  // namespace quorvel::db
