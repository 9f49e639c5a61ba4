#pragma once
// A row sink that keeps the value cells an engine hands an export, each as
// its form and text; a row that comes as the grid's JSON fails the test.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "db/model/row_sink.hpp"

namespace quorvel::testing {

struct KeptCell {
  db::ValueForm form = db::ValueForm::kNull;
  std::string text{};
  bool operator==(const KeptCell&) const = default;
};

inline void PrintTo(const KeptCell& cell, std::ostream* out) {
  *out << static_cast<int>(cell.form) << ":" << ::testing::PrintToString(cell.text);
}

struct ValueRows : db::RowSink, db::ValueRowSink {
  void on_columns(const std::vector<std::string>& names) override { columns = names; }
  void on_row(std::vector<core::RawJson>) override { ADD_FAILURE() << "a value sink got a JSON row"; }
  void on_value_row(const std::vector<db::ValueCell>& cells) override {
    std::vector<KeptCell>& row = rows.emplace_back();
    for (const db::ValueCell& cell : cells) row.push_back(KeptCell{cell.form, std::string(cell.text)});
  }
  std::vector<std::string> columns;
  std::vector<std::vector<KeptCell>> rows;
};

}  // namespace quorvel::testing
