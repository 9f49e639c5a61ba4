/*
 * Carries a retrieval from request to plan, and ties each member of the records exchanged with the
 * front end to its camelCase wire name. An overload of record_description does this for a record
 * type; its pointer parameter is unnamed, so it serves only to pick the overload. The tuning
 * record has no such description and stays inside the program.
 */
#pragma once
// The records of one schema retrieval: the request the front end sends, the
// planner's tuning, and the plan it returns (written to the front end as
// the command's result, keys in this order).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "schema_index/index_records.hpp"

namespace quorvel::ai::retrieval {

struct RetrieveContextRequest {
  std::string connection_id{};
  std::string query{};
  std::vector<std::string> history{};
  std::optional<std::string> sql_context{};
  std::vector<std::string> focus_tables{};
  std::vector<std::string> focus_schemas{};
  std::optional<std::string> query_intent{};
};

// Only connectionId and query are declared required; the other members are declared as plain
// fields.
constexpr auto record_description(const RetrieveContextRequest*) {
  using R = RetrieveContextRequest;
  return core::describe_record<R>(
      "RetrieveContextRequest", core::required("connectionId", &R::connection_id), core::required("query", &R::query),
      core::field("history", &R::history), core::field("sqlContext", &R::sql_context),
      core::field("focusTables", &R::focus_tables), core::field("focusSchemas", &R::focus_schemas),
      core::field("queryIntent", &R::query_intent));
}

// The retrieval task passes a default-constructed value to the planner, so these initialisers are
// the settings in force there.
struct RetrievalOptions {
  std::uint64_t semantic_top_k = 8;
  std::uint64_t max_tables = 24;
  float min_similarity = 0.4F;
  float confident_similarity = 0.55F;
  float confident_margin = 0.05F;
};

struct PlanGraphEntry {
  std::string table{};
  std::string type{};
  std::vector<schema_index::FkRelation> parents{};
  std::vector<schema_index::FkRelation> children{};
  bool is_seed = false;
  bool operator==(const PlanGraphEntry&) const = default;
};

constexpr auto record_description(const PlanGraphEntry*) {
  using G = PlanGraphEntry;
  return core::describe_record<G>("PlanGraphEntry", core::field("table", &G::table), core::field("type", &G::type),
                                  core::field("parents", &G::parents), core::field("children", &G::children),
                                  core::field("isSeed", &G::is_seed));
}

// Also the command's result (`RetrievedSchemaContext`).
struct RetrievalPlan {
  std::string context{};
  std::vector<std::string> tables{};
  // A plan answered from the cache leaves this list and the graph empty and the elapsed time at 0,
  // because the cache entry holds none of them.
  std::vector<std::string> seed_tables{};
  std::vector<PlanGraphEntry> graph{};
  std::uint64_t estimated_tokens = 0;
  // A cached answer carries the stored name with "+cache" appended.
  std::string strategy{};
  std::uint64_t retrieval_ms = 0;
  bool embedder_warmed = false;
  // A subset of the plan's tables, worked out from the current index for cached answers too.
  std::vector<std::string> pending_tables{};
  bool operator==(const RetrievalPlan&) const = default;
};

// The described name differs from the C++ type name, so renaming the struct leaves the described
// name as it is.
constexpr auto record_description(const RetrievalPlan*) {
  using P = RetrievalPlan;
  return core::describe_record<P>(
      "RetrievedSchemaContext", core::field("context", &P::context), core::field("tables", &P::tables),
      core::field("seedTables", &P::seed_tables), core::field("graph", &P::graph),
      core::field("estimatedTokens", &P::estimated_tokens), core::field("strategy", &P::strategy),
      core::field("retrievalMs", &P::retrieval_ms), core::field("embedderWarmed", &P::embedder_warmed),
      core::field("pendingTables", &P::pending_tables));
}

}  // namespace quorvel::ai::retrieval
