#pragma once
// Declarations of JSON records and string-valued enumerations. A record states
// its fields once, next to its struct; reading and writing (json.hpp) are
// driven by that one declaration. This header stays free of the JSON library.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace quorvel::core {

// How a field behaves when its key is absent on reading and when it is empty
// on writing.
enum class FieldRule {
  kDefault,     // absent key keeps the struct's default member value
  kRequired,    // absent key is "missing field `key`"
  kOmitIfNone,  // std::optional field: absent/null is none, none is not written
  kRequiredInArray,  // absent key keeps the default, but the array form must hold it
  kOmitIfEmpty,  // absent key keeps the default; a value equal to the type's empty value is not written
};

template <typename Record, typename Value>
struct Field {
  std::string_view key{};
  Value Record::*member = nullptr;
  FieldRule rule = FieldRule::kDefault;
};

// A field whose absent key keeps the default (std::optional fields: none,
// written as null).
template <typename Record, typename Value>
constexpr Field<Record, Value> field(std::string_view key, Value Record::*member) {
  return {key, member, FieldRule::kDefault};
}

template <typename Record, typename Value>
constexpr Field<Record, Value> required(std::string_view key, Value Record::*member) {
  return {key, member, FieldRule::kRequired};
}

// A field left out of the written object while it holds the empty value of
// its type (empty text or list, false, 0); read like `field`.
template <typename Record, typename Value>
constexpr Field<Record, Value> omit_if_empty(std::string_view key, Value Record::*member) {
  return {key, member, FieldRule::kOmitIfEmpty};
}

template <typename Record, typename Value>
constexpr Field<Record, std::optional<Value>> omit_if_none(std::string_view key,
                                                         std::optional<Value> Record::*member) {
  return {key, member, FieldRule::kOmitIfNone};
}

// A field that may be left out of an object but not off the end of the
// array form (an optional member followed by nothing that defaults).
template <typename Record, typename Value>
constexpr Field<Record, Value> required_in_array(std::string_view key, Value Record::*member) {
  return {key, member, FieldRule::kRequiredInArray};
}

// A field kept in a part of the record: a member record (`part`) whose
// fields several records share. Its key stands at the record's own level, as
// if the part's member were the record's, so sharing a part changes no JSON.
template <typename Record, typename Part, typename Value>
struct PartField {
  std::string_view key{};
  Part Record::*part = nullptr;
  Value Part::*member = nullptr;
  FieldRule rule = FieldRule::kDefault;
};

template <typename Record, typename Part, typename Value>
constexpr PartField<Record, Part, Value> field(std::string_view key, Part Record::*part, Value Part::*member) {
  return {key, part, member, FieldRule::kDefault};
}

template <typename Record, typename Part, typename Value>
constexpr PartField<Record, Part, Value> required(std::string_view key, Part Record::*part, Value Part::*member) {
  return {key, part, member, FieldRule::kRequired};
}

// The member that `field` names in `record`.
template <typename R, typename Record, typename Value>
constexpr auto& field_member(R& record, const Field<Record, Value>& field) {
  return record.*(field.member);
}
template <typename R, typename Record, typename Part, typename Value>
constexpr auto& field_member(R& record, const PartField<Record, Part, Value>& field) {
  return (record.*(field.part)).*(field.member);
}

template <typename Record, typename... Fields>
struct RecordDescription {
  std::string_view name{};
  std::tuple<Fields...> fields{};
};

// Used inside `record_description` overloads:
//   constexpr auto record_description(const SshConfig*) {
//     return core::describe_record<SshConfig>("SshConfig", core::required("host", &SshConfig::host), ...);
//   }
// The overload lives in the record's namespace and is found by argument-dependent lookup.
template <typename Record, typename... Fields>
constexpr auto describe_record(std::string_view name, Fields... fields) {
  return RecordDescription<Record, Fields...>{name, std::tuple<Fields...>{fields...}};
}

// As describe_record, with the fields gathered in a tuple: for records that
// put their own fields together with runs of fields they share with others.
template <typename Record, typename... Fields>
constexpr auto describe_record_fields(std::string_view name, std::tuple<Fields...> fields) {
  return RecordDescription<Record, Fields...>{name, fields};
}

template <typename T>
concept Record = requires { record_description(static_cast<const T*>(nullptr)); };

template <typename T>
constexpr auto record_of() {
  return record_description(static_cast<const T*>(nullptr));
}

template <typename E, std::size_t N>
struct EnumDescription {
  std::string_view name{};
  std::array<std::pair<E, std::string_view>, N> values{};
};

// Used inside `enum_description` overloads, in the enumeration's namespace:
//   constexpr auto enum_description(const SshAuth*) {
//     return core::describe_enum<SshAuth>("SshAuth", {{{SshAuth::kPassword, "password"}, {SshAuth::kKey, "key"}}});
//   }
template <typename E, std::size_t N>
constexpr EnumDescription<E, N> describe_enum(std::string_view name,
                                              std::array<std::pair<E, std::string_view>, N> values) {
  return {name, values};
}

template <typename E>
concept StringEnum = std::is_enum_v<E> && requires { enum_description(static_cast<const E*>(nullptr)); };

template <StringEnum E>
constexpr auto enum_of() {
  return enum_description(static_cast<const E*>(nullptr));
}

// The text of an enumeration value, from its one table.
template <StringEnum E>
constexpr std::string_view enum_text(E value) {
  for (const auto& [candidate, text] : enum_of<E>().values) {
    if (candidate == value) return text;
  }
  return {};
}

// The value whose text is exactly `text`, or none.
template <StringEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& [candidate, candidate_text] : enum_of<E>().values) {
    if (candidate_text == text) return candidate;
  }
  return std::nullopt;
}

// Any JSON value kept as compact JSON text, for arguments and fields the back
// end passes through without interpreting ("definition", "store", ...).
struct RawJson {
  std::string text = "null";
  bool operator==(const RawJson&) const = default;
};

}  // namespace quorvel::core
