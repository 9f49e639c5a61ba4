/*
 * Checks a connection id and builds the paths under its folder; both path functions go through the
 * same check.
 */
#include "schema_index/index_paths.hpp"

#include "core/app_error.hpp"

namespace quorvel::schema_index {

bool is_accepted_connection_id(std::string_view connection_id) {
  if (connection_id.empty() || connection_id == "." || connection_id == "..") return false;
  // The explicit length of 4 keeps the NUL in the set; without it the literal would end just
  // before it.
  return connection_id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::filesystem::path schema_rag_dir(const std::filesystem::path& profile_dir, std::string_view connection_id) {
  // Checked before joining: with path's operator/, an absolute id would replace profile_dir, and
  // ".." would lead out of "schema-rag".
  if (!is_accepted_connection_id(connection_id)) {
    throw core::AppError::store("the connection id cannot name a folder: it must be one plain folder name");
  }
  return profile_dir / "schema-rag" / std::string(connection_id);
}

std::filesystem::path business_rules_path(const std::filesystem::path& profile_dir, std::string_view connection_id) {
  return schema_rag_dir(profile_dir, connection_id) / "business-rules.json";
}

}  // namespace quorvel::schema_index
