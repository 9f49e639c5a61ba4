/*
 * Reads one table change from a JSON object by first resolving its "kind" and then requiring the
 * name fields that kind uses. A rename fills the old and new names and leaves `name` empty; the
 * other kinds do the opposite. Failures are thrown as read errors, so a caller receives a change
 * only when its required members were read.
 */
#include "schema_index/index_build_json.hpp"

namespace quorvel::core {
namespace {

using schema_index::TableChangeKind;

// The order also sets the order in which the error for an unknown kind lists the expected names.
constexpr std::pair<std::string_view, TableChangeKind> kKinds[] = {{"refresh", TableChangeKind::kRefresh},
                                                                   {"remove", TableChangeKind::kRemove},
                                                                   {"add", TableChangeKind::kAdd},
                                                                   {"rename", TableChangeKind::kRename}};

// The one text member `key` of a change; a repeat is an error.
std::string required_text(const Json& object, std::string_view key) {
  // The loop runs through all members instead of stopping at the first match, because that is how
  // a repeated key is noticed.
  const Json* found = nullptr;
  for (const auto& [name, member] : object.items()) {
    if (name != key) continue;
    if (found != nullptr) throw JsonReadError("duplicate field `" + std::string(key) + "`");
    found = &member;
  }
  if (found == nullptr) throw JsonReadError("missing field `" + std::string(key) + "`");
  return JsonCodec<std::string>::read(*found);
}

}  // namespace

schema_index::SchemaTableChange JsonCodec<schema_index::SchemaTableChange>::read(const Json& value) {
  if (!value.is_object()) throw_invalid_type(value, "internally tagged enum SchemaTableChange");
  const std::string kind_text = required_text(value, "kind");
  schema_index::SchemaTableChange change;
  bool known = false;
  for (const auto& [text, kind] : kKinds) {
    if (text == kind_text) {
      change.kind = kind;
      known = true;
    }
  }
  if (!known) {
    std::vector<std::string_view> names;
    for (const auto& [text, kind] : kKinds) names.push_back(text);
    throw JsonReadError("unknown variant `" + kind_text + "`, expected " + describe_expected_variants(names));
  }
  change.schema = required_text(value, "schema");
  if (change.kind == TableChangeKind::kRename) {
    change.old_name = required_text(value, "oldName");
    change.new_name = required_text(value, "newName");
  } else {
    change.name = required_text(value, "name");
  }
  if (change.kind == TableChangeKind::kAdd) {
    // Read and not used: the type comes from the metadata.
    if (const Json* type = find_member(value, "table_type"); type != nullptr && !type->is_null()) {
      // The result is dropped, but an error raised by reading the value still rejects the change.
      JsonCodec<std::string>::read(*type);
    }
  }
  return change;
}

}  // namespace quorvel::core
