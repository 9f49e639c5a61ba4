/*
 * Walks the folders under "schema-rag", takes each folder name as a connection id and copies its
 * rules file into the synchronised documents. Each candidate passes its file checks before the
 * store is asked about it, and a failed check skips only that entry.
 */
#include "store/legacy_business_rules.hpp"

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"
#include "core/time_stamp.hpp"
#include "core/utf8_check.hpp"
#include "store/sync_tables.hpp"

namespace quorvel::store {
namespace {

namespace fs = std::filesystem;

// A read error becomes none, so one bad file cannot stop the import.
std::optional<std::string> read_rules_file(const fs::path& file) {
  try {
    return core::read_file_if_exists(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool has_rules_text(const std::string& file_text) {
  try {
    const core::Json json = core::parse_json(file_text);
    // Only an object with a non-blank string "text" counts; {"text": "  "} does not.
    if (!json.is_object()) return false;
    const core::Json* text = core::find_member(json, "text");
    return text != nullptr && text->is_string() && !core::trim_unicode_white_space(text->get_ref<const std::string&>()).empty();
  } catch (const core::JsonReadError&) {
    return false;
  }
}

}  // namespace

void import_legacy_business_rules(LocalStore& store) {
  const fs::path root = store.dir() / "schema-rag";
  std::error_code error;
  if (!fs::is_directory(root, error)) return;
  // An error while advancing ends the walk quietly; entries already imported stay.
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string id = entry.path().filename().string();
    if (core::trim_unicode_white_space(id).empty()) continue;
    const std::optional<std::string> file_text = read_rules_file(entry.path() / "business-rules.json");
    if (!file_text || !core::is_valid_utf8(*file_text) || !has_rules_text(*file_text)) continue;
    // An existing document wins over the file, so later edits survive another run.
    if (store_get_sync_blob(store, "business_rules", id)) continue;
    // The whole file text is stored, not just its "text" member.
    store_upsert_sync_blob(store, "business_rules", id, *file_text, core::now_rfc3339_utc());
    store_insert_sync_dirty(store, "business_rules", id);
  }
}

}  // namespace quorvel::store
