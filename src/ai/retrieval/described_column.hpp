#pragma once
// A column as the enrichment or the older catalog describes it, the shape in
// which the semantic-model view and the table packets both show it.

#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::ai::retrieval {

struct DescribedColumn {
  std::string name{};
  std::string description{};
  std::vector<std::string> aliases{};
  std::string role{};
  std::vector<std::string> concepts{};
  std::vector<std::string> aggregations{};
  bool operator==(const DescribedColumn&) const = default;
};

constexpr auto record_description(const DescribedColumn*) {
  using C = DescribedColumn;
  return core::describe_record<C>("DescribedColumn", core::field("name", &C::name),
                                  core::field("description", &C::description), core::field("aliases", &C::aliases),
                                  core::omit_if_empty("role", &C::role), core::omit_if_empty("concepts", &C::concepts),
                                  core::omit_if_empty("aggregations", &C::aggregations));
}

}  // namespace quorvel::ai::retrieval
