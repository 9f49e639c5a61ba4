#pragma once
// The receiver of a statement's rows as they arrive, for readers that must
// not hold a whole result (the data export). Engines call it from the
// thread that runs the statement.

#include <string>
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

}  // namespace quorvel::db
