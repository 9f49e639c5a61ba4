/*
 * Declares plain value structs, each paired with a constexpr description that binds JSON key names
 * to members. The `record_description` overloads take an unnamed pointer, so the argument's type
 * alone picks the overload and no object is needed. `TableEnrichment` owns its `ColumnEnrichment`
 * notes and `RelationMeaning` list, and `TableProfile` owns its `ColumnProfile` records, each of
 * which may carry a `ValueDomain`. A member added to a struct joins the defaulted equality by
 * itself, but it reaches the JSON only when the description names it too.
 */
#pragma once
// The knowledge a table entry of the schema index carries beside its
// structure: the model-written business meaning (TableEnrichment and its
// column and relation notes) and the measured data profile (TableProfile).
// Plain values with their JSON shape; the index file's writer and reader
// (index_json.hpp) use these declarations.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::schema_index {

// A default-constructed note is valid and means nothing is known yet: the legacy catalog merge
// creates one that way, then fills its blank description and empty alias list.
struct ColumnEnrichment {
  std::string description{};
  std::vector<std::string> aliases{};
  std::string role{};
  std::vector<std::string> concepts{};
  std::vector<std::string> aggregations{};
  bool operator==(const ColumnEnrichment&) const = default;
};

// Role, concepts and aggregations are written only when they hold something, so a note with just a
// description and aliases stays short in the index file.
constexpr auto record_description(const ColumnEnrichment*) {
  using C = ColumnEnrichment;
  return core::describe_record<C>("ColumnEnrichment", core::field("description", &C::description),
                                  core::field("aliases", &C::aliases), core::omit_if_empty("role", &C::role),
                                  core::omit_if_empty("concepts", &C::concepts),
                                  core::omit_if_empty("aggregations", &C::aggregations));
}

// Both ends are names held as text, and the type does not tie them to an existing foreign key.
// There is no from-table member: the source is the table whose enrichment holds the record.
struct RelationMeaning {
  std::string from_column{};
  std::string to_table{};
  std::string to_column{};
  std::string meaning{};
  bool operator==(const RelationMeaning&) const = default;
};

constexpr auto record_description(const RelationMeaning*) {
  using R = RelationMeaning;
  return core::describe_record<R>("RelationMeaning", core::field("fromColumn", &R::from_column),
                                  core::field("toTable", &R::to_table), core::field("toColumn", &R::to_column),
                                  core::field("meaning", &R::meaning));
}

// Column notes keyed by exact column name; written in name order.
using ColumnEnrichments = std::map<std::string, ColumnEnrichment>;

struct TableEnrichment {
  std::string description{};
  std::string purpose{};
  std::vector<std::string> aliases{};
  std::vector<std::string> keywords{};
  ColumnEnrichments columns{};
  // Free text rather than an enum. The ordering in pending_profiles.cpp compares it exactly, case
  // included, treats empty like a missing enrichment and ranks an unknown kind last.
  std::string entity_kind{};
  std::vector<std::string> concepts{};
  std::vector<RelationMeaning> relations{};
  bool operator==(const TableEnrichment&) const = default;
};

constexpr auto record_description(const TableEnrichment*) {
  using T = TableEnrichment;
  return core::describe_record<T>(
      "TableEnrichment", core::field("description", &T::description), core::omit_if_empty("purpose", &T::purpose),
      core::field("aliases", &T::aliases), core::field("keywords", &T::keywords),
      core::omit_if_empty("columns", &T::columns), core::omit_if_empty("entityKind", &T::entity_kind),
      core::omit_if_empty("concepts", &T::concepts), core::omit_if_empty("relations", &T::relations));
}

// Puts `note` under `column`, returning the note it replaced.
std::optional<ColumnEnrichment> column_enrichments_insert(ColumnEnrichments& columns, const std::string& column,
                                                          ColumnEnrichment note);

struct ValueDomain {
  std::vector<std::string> values{};
  bool truncated = false;
  // Nothing here forces this to be as long as `values`, and it is left out of the JSON when empty,
  // so compare the sizes before pairing the two by index.
  std::vector<std::uint64_t> counts{};
  bool operator==(const ValueDomain&) const = default;
};

constexpr auto record_description(const ValueDomain*) {
  using V = ValueDomain;
  return core::describe_record<V>("ValueDomain", core::field("values", &V::values),
                                  core::field("truncated", &V::truncated), core::omit_if_empty("counts", &V::counts));
}

struct Watermark {
  std::string column{};
  std::string value{};
  bool operator==(const Watermark&) const = default;
};

// Both keys are marked required; a table without a watermark is expressed by the empty optional in
// `TableProfile`, not by blank strings here.
constexpr auto record_description(const Watermark*) {
  return core::describe_record<Watermark>("Watermark", core::required("column", &Watermark::column),
                                          core::required("value", &Watermark::value));
}

struct ColumnProfile {
  std::string column{};
  std::optional<double> null_rate{};
  std::optional<std::uint64_t> distinct_count{};
  // Minimum and maximum are text whatever the column's type, so comparing them as strings would
  // put "10" before "9".
  std::optional<std::string> min{};
  std::optional<std::string> max{};
  std::optional<double> avg{};
  std::optional<ValueDomain> domain{};
  bool operator==(const ColumnProfile&) const = default;
};

constexpr auto record_description(const ColumnProfile*) {
  using C = ColumnProfile;
  return core::describe_record<C>(
      "ColumnProfile", core::required("column", &C::column), core::omit_if_none("nullRate", &C::null_rate),
      core::omit_if_none("distinctCount", &C::distinct_count), core::omit_if_none("min", &C::min),
      core::omit_if_none("max", &C::max), core::omit_if_none("avg", &C::avg),
      core::omit_if_none("domain", &C::domain));
}

struct TableProfile {
  std::string table{};
  std::optional<std::uint64_t> row_count{};
  bool sampled = false;
  std::optional<std::string> measured_at{};
  std::optional<Watermark> watermark{};
  // Like `sampled`, a plain bool that defaults to false, so a profile cannot tell "not stale" from
  // "not stated".
  bool counts_stale = false;
  std::vector<ColumnProfile> columns{};
  bool operator==(const TableProfile&) const = default;
};

constexpr auto record_description(const TableProfile*) {
  using T = TableProfile;
  return core::describe_record<T>(
      "TableProfile", core::required("table", &T::table), core::omit_if_none("rowCount", &T::row_count),
      core::omit_if_empty("sampled", &T::sampled), core::omit_if_none("measuredAt", &T::measured_at),
      core::omit_if_none("watermark", &T::watermark), core::omit_if_empty("countsStale", &T::counts_stale),
      core::field("columns", &T::columns));
}

}  // namespace quorvel::schema_index
