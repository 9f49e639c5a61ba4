/*
 * Stores one schema catalog per connection as JSON and reads it back. Writing and reading derive
 * the same path from the profile folder and the connection id, and both turn file system failures
 * into Store errors. Text that is not a valid catalog is instead handled like a missing cache, so
 * a damaged file does not stop the caller.
 */
#include "schema/catalog_file.hpp"

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/utf8_check.hpp"
#include "schema_index/index_paths.hpp"

namespace quorvel::schema {
namespace {

namespace fs = std::filesystem;
using schema_index::schema_rag_dir;

constexpr std::string_view kCatalogFileName = "catalog.json";

}  // namespace

void write_schema_catalog_file(const fs::path& profile_dir, const PersistedSchemaCatalog& catalog) {
  // This call stands outside the try, so an error it throws for the connection id reaches the
  // caller unchanged.
  const fs::path folder = schema_rag_dir(profile_dir, catalog.connection_id);
  try {
    fs::create_directories(folder);
    core::write_file_atomically(folder / kCatalogFileName, core::to_json_text(catalog));
  } catch (const std::exception& error) {
    throw core::AppError::store(error.what());
  }
}

std::optional<PersistedSchemaCatalog> read_schema_catalog_file(const fs::path& profile_dir,
                                                               std::string_view connection_id) {
  const fs::path path = schema_rag_dir(profile_dir, connection_id) / kCatalogFileName;
  std::optional<std::string> text;
  try {
    text = core::read_file_if_exists(path);
  } catch (const std::exception& error) {
    throw core::AppError::store(error.what());
  }
  if (!text) return std::nullopt;
  try {
    // Throwing the parser's own error type sends bad bytes and bad JSON to the same handler.
    if (!core::is_valid_utf8(*text)) throw core::JsonReadError("stream did not contain valid UTF-8");
    return core::read_json_text<PersistedSchemaCatalog>(*text);
  } catch (const core::JsonReadError& error) {
    // A cache that cannot be read is kept for inspection and treated as
    // absent: the front end then reads the live catalog and saves anew.
    core::log_line("schema-catalog", "set aside an unreadable catalog file: " + std::string(error.what()));
    core::set_aside_corrupt(path);
    return std::nullopt;
  }
}

}  // namespace quorvel::schema
