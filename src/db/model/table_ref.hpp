#pragma once
// A table named by schema and name, as the front end sends it: an object
// {"schema", "name"} or a two-element array [schema, name].

#include <string>

#include "core/record.hpp"

namespace quorvel::db {

struct TableRef {
  std::string schema{};
  std::string name{};
  bool operator==(const TableRef&) const = default;
};

constexpr auto record_description(const TableRef*) {
  return core::describe_record<TableRef>("TableRef", core::required("schema", &TableRef::schema),
                                         core::required("name", &TableRef::name));
}

}  // namespace quorvel::db
