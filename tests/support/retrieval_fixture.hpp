#pragma once
// A small schema index for retrieval tests: a dozen tables in a Spanish
// schema ("ventas") and an English one ("crm"), plural and singular names,
// camelCase and snake_case columns, declared and inferred keys, a bridge, a
// view, enrichment, profiles with value domains, business rules with a
// preferences rule and a learned note.

#include <filesystem>
#include <string_view>

#include "schema_index/business_rules.hpp"
#include "schema_index/index_records.hpp"
#include "schema_index/schema_index_state.hpp"

namespace quorvel::testing {

inline constexpr std::string_view kRetrievalFixtureConnection = "tienda";

schema_index::SchemaRagIndex retrieval_fixture_index();
schema_index::BusinessRulesStore retrieval_fixture_rules();

// Saves the index and its business-rules file under `profile_dir`.
void write_retrieval_fixture(schema_index::SchemaIndexState& state, const std::filesystem::path& profile_dir,
                             const schema_index::SchemaRagIndex& index);

}  // namespace quorvel::testing
