#pragma once
// Where a connection's schema knowledge lives: "<profile>/schema-rag/<id>".
// The one rule for turning a connection id into that folder, used by the
// index store, the business-rules file and the schema catalog file alike.

#include <filesystem>
#include <string_view>

namespace quorvel::schema_index {

// True when `connection_id` names exactly one folder: not empty, not "." or
// "..", and free of "/", "\", ":" and NUL.
bool is_accepted_connection_id(std::string_view connection_id);

// "<profile_dir>/schema-rag/<connection_id>"; touches no file. Throws
// core::AppError (Store) for an id that is not accepted.
std::filesystem::path schema_rag_dir(const std::filesystem::path& profile_dir, std::string_view connection_id);

// "business-rules.json" in that folder; throws as schema_rag_dir.
std::filesystem::path business_rules_path(const std::filesystem::path& profile_dir, std::string_view connection_id);

}  // namespace quorvel::schema_index
