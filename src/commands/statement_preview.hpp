#pragma once
// What every preview, and every apply that runs a statement list, answers:
// {"statements": [...]} in the order they run (or would run).

#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::commands {

struct StatementPreview {
  std::vector<std::string> statements{};
  bool operator==(const StatementPreview&) const = default;
};

constexpr auto record_description(const StatementPreview*) {
  return core::describe_record<StatementPreview>("StatementPreview",
                                                 core::field("statements", &StatementPreview::statements));
}

}  // namespace quorvel::commands
