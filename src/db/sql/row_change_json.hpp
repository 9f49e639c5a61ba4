#pragma once
// JSON reading and writing of the change-set records' free-form objects.
// Include in .cpp files only (it brings in the JSON library).

#include "core/json.hpp"
#include "db/sql/row_change_sql.hpp"

namespace quorvel::core {

template <>
struct JsonCodec<db::JsonMembers> {
  static db::JsonMembers read(const Json& value) {
    if (!value.is_object()) throw_invalid_type(value, "a map");
    db::JsonMembers members;
    for (const auto& [key, element] : value.items()) {
      bool replaced = false;
      for (auto& entry : members.entries) {
        if (entry.first == key) {
          entry.second = RawJson{element.dump()};
          replaced = true;
        }
      }
      if (!replaced) members.entries.emplace_back(key, RawJson{element.dump()});
    }
    return members;
  }
  static void write(std::string& out, const db::JsonMembers& members) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, element] : members.entries) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, key);
      out.push_back(':');
      out.append(element.text);
    }
    out.push_back('}');
  }
};

}  // namespace quorvel::core
