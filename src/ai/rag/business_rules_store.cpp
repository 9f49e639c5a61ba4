/*
 * Turns the rules into JSON text and puts it in the connection's own folder, made on demand, with
 * a std::exception from either step rethrown as a Store error.
 */
#include "ai/rag/business_rules_store.hpp"

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "store/local_store.hpp"

namespace quorvel::ai::rag {

void save_business_rules_store(const std::filesystem::path& profile_dir, std::string_view connection_id,
                               const BusinessRulesStore& rules) {
  // Checked before the path is built: the id becomes one path component, and a value such as
  // "../x" would lead out of schema-rag.
  if (!store::is_plain_folder_name(connection_id)) {
    throw core::AppError::store("invalid connection id for a schema index folder");
  }
  const std::filesystem::path folder = profile_dir / "schema-rag" / std::string(connection_id);
  try {
    std::filesystem::create_directories(folder);
    core::write_file_atomically(folder / "business-rules.json", core::to_json_text(rules));
  } catch (const std::exception& error) {
    throw core::AppError::store(error.what());
  }
}

}  // namespace quorvel::ai::rag
