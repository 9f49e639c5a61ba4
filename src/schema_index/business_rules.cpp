/*
 * Loads a connection's business rules from a list of rules, an object with text or an object with
 * rules, and gives all three the same in-memory shape. Saving runs in a fixed order under the
 * index writer lock: normalise the store, replace the file, then rebuild the table documents that
 * the new text affects. Loading takes no lock and does not normalise, so the limits on suggestions
 * and dismissed entries apply at the next save.
 */
#include "schema_index/business_rules.hpp"

#include <set>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/json_text_codec.hpp"
#include "core/pretty_json.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"
#include "schema_index/index_build.hpp"
#include "schema_index/index_paths.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/table_document.hpp"
#include "store/fold_accents.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSuggestions = 40;
constexpr std::size_t kMaxDismissed = 80;
constexpr std::size_t kTitleChars = 60;

// One entry of the older list form of the file.
struct LegacyRule {
  std::string text{};
  std::vector<std::string> tables{};
  // An entry that does not state the flag counts as enabled.
  bool enabled = true;
};

constexpr auto record_description(const LegacyRule*) {
  return core::describe_record<LegacyRule>("LegacyRule", core::field("text", &LegacyRule::text),
                                           core::field("tables", &LegacyRule::tables),
                                           core::field("enabled", &LegacyRule::enabled));
}

// Holds the members of both object forms, so one read serves either. The version is read but not
// consulted, because the loader reports version 3 for each form.
struct RawStore {
  std::uint32_t version = 0;
  std::string text{};
  std::vector<LegacyRule> rules{};
  std::vector<MemorySuggestion> suggestions{};
  std::vector<MemorySuggestion> dismissed{};
};

constexpr auto record_description(const RawStore*) {
  using R = RawStore;
  return core::describe_record<R>("RawStore", core::field("version", &R::version), core::field("text", &R::text),
                                  core::field("rules", &R::rules), core::field("suggestions", &R::suggestions),
                                  core::field("dismissed", &R::dismissed));
}

std::string legacy_rules_to_text(const std::vector<LegacyRule>& rules) {
  std::vector<std::string> blocks;
  for (const LegacyRule& rule : rules) {
    // The text form has no enabled flag, so a disabled rule is left out rather than turned into
    // active text.
    if (!rule.enabled || core::is_blank(rule.text)) continue;
    std::string title = "Rule";
    if (!rule.tables.empty()) {
      const std::string& first = rule.tables.front();
      // The heading uses what follows the last dot, so "a.b.c" gives "c"; a name without a dot is
      // used whole.
      const std::size_t dot = first.rfind('.');
      title = dot == std::string::npos ? first : first.substr(dot + 1);
    }
    std::string block = "## " + title + "\n" + std::string(core::trim_unicode_white_space(rule.text));
    for (const std::string& table : rule.tables) {
      const std::string_view name = core::trim_unicode_white_space(table);
      // The result has no separate table list, so the names must survive in the text itself. A
      // name already in the block is not added again: a table given as plain "Orders" is in the
      // heading already.
      if (name.empty() || block.find(name) != std::string::npos) continue;
      block.push_back(' ');
      block.append(name);
    }
    blocks.push_back(std::move(block));
  }
  std::string text;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) text += "\n\n";
    text += blocks[i];
  }
  return text;
}

// Walks from the last entry to the first, so the latest of several duplicates survives and the
// limit favours later entries. The list A, B, A is collected as A, B and returned as B, A. Skipped
// entries do not use up a place, so 45 distinct usable entries lose just the first five.
std::vector<MemorySuggestion> normalized_suggestions(std::vector<MemorySuggestion> suggestions) {
  std::vector<MemorySuggestion> kept;
  std::set<std::string> seen;
  for (auto it = suggestions.rbegin(); it != suggestions.rend() && kept.size() < kMaxSuggestions; ++it) {
    MemorySuggestion suggestion = std::move(*it);
    suggestion.title = std::string(core::trim_unicode_white_space(suggestion.title));
    suggestion.body = std::string(core::trim_unicode_white_space(suggestion.body));
    if (suggestion.body.empty()) continue;
    // The title is filled in before the duplicate check, so an untitled suggestion equals one that
    // already carries the same opening characters as its title.
    if (suggestion.title.empty()) suggestion.title = std::string(core::first_characters(suggestion.body, kTitleChars));
    if (!seen.insert(store::fold_accents(suggestion.title + "\n" + suggestion.body)).second) continue;
    std::erase_if(suggestion.tables, [](const std::string& table) { return core::is_blank(table); });
    kept.push_back(std::move(suggestion));
  }
  // The entries were collected last to first; reading them backwards restores their original
  // order.
  return {std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend())};
}

std::vector<MemorySuggestion> normalized_dismissed(std::vector<MemorySuggestion> dismissed) {
  // Blank entries go first so that they do not count towards the limit. With 83 entries, one of
  // them blank, 82 remain and the two at the front are erased. Duplicates are kept here, unlike in
  // the suggestions.
  std::erase_if(dismissed, [](const MemorySuggestion& suggestion) { return core::is_blank(suggestion.body); });
  if (dismissed.size() > kMaxDismissed) {
    dismissed.erase(dismissed.begin(), dismissed.end() - static_cast<std::ptrdiff_t>(kMaxDismissed));
  }
  return dismissed;
}

// Rebuilds the documents that the rules text reaches differently than
// before; saves the index when any changed. The caller holds `writer`.
void refresh_documents_for_rules(SchemaIndexState& state, const fs::path& profile_dir,
                                 std::string_view connection_id, const std::string& text,
                                 const IndexWriterLock& writer) {
  SharedIndex shared = take_schema_index_to_write(state, profile_dir, connection_id, writer);
  if (!shared) return;
  SchemaRagIndex index = take_or_clone_schema_index(std::move(shared));
  // When no document changed, both the save and the cache eviction are skipped, so cached
  // retrieval results stay in use.
  if (!redocument_tables(index, rules_by_table(text), nullptr)) return;
  save_schema_index(state, profile_dir, index);
  evict_retrieval_cache_for_connection(state, connection_id);
}

}  // namespace

BusinessRulesStore load_business_rules(const fs::path& profile_dir, std::string_view connection_id) {
  const fs::path path = business_rules_path(profile_dir, connection_id);
  std::optional<std::string> content;
  try {
    content = core::read_file_if_exists(path);
  } catch (const std::system_error& error) {
    throw core::AppError::store(error.code().message());
  }
  if (!content) return BusinessRulesStore{};
  // Checked before parsing, so bad bytes are reported with this message and not as a JSON error.
  if (!core::is_valid_utf8(*content)) throw core::AppError::store("stream did not contain valid UTF-8");
  try {
    // The first character after white space picks the form: "[" means the older list, anything
    // else goes to the object reader. An empty or blank file finds no such character, and the npos
    // test keeps it from being indexed.
    const std::size_t first = content->find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (*content)[first] == '[') {
      const auto rules = core::read_json_text_at_position<std::vector<LegacyRule>>(*content);
      return BusinessRulesStore{.version = 3, .text = legacy_rules_to_text(rules), .suggestions = {}, .dismissed = {}};
    }
    RawStore raw = core::read_json_text_at_position<RawStore>(*content);
    // Non-blank text wins and the older rules are then ignored; they are converted only when the
    // text is blank.
    std::string text = core::is_blank(raw.text) ? legacy_rules_to_text(raw.rules) : std::move(raw.text);
    return BusinessRulesStore{.version = 3,
                              .text = std::move(text),
                              .suggestions = std::move(raw.suggestions),
                              .dismissed = std::move(raw.dismissed)};
  } catch (const core::JsonReadError& error) {
    throw core::AppError::store(error.what());
  }
}

std::string business_rules_file_text(const BusinessRulesStore& store) {
  return core::pretty_json(core::to_json_text(store));
}

BusinessRulesStore save_business_rules_store(SchemaIndexState& state, const fs::path& profile_dir,
                                             std::string_view connection_id, BusinessRulesStore store) {
  // The lock lives until this function returns, so it covers the whole of the overload called
  // below.
  const IndexWriterLock writer = lock_index_writer(state, profile_dir, connection_id);
  return save_business_rules_store(state, profile_dir, connection_id, std::move(store), writer);
}

BusinessRulesStore save_business_rules_store(SchemaIndexState& state, const fs::path& profile_dir,
                                             std::string_view connection_id, BusinessRulesStore store,
                                             const IndexWriterLock& writer) {
  // Normalising comes before writing, so the file, the rebuilt documents and the returned store
  // all reflect the same content.
  store.suggestions = normalized_suggestions(std::move(store.suggestions));
  store.dismissed = normalized_dismissed(std::move(store.dismissed));
  store.version = 3;
  const fs::path path = business_rules_path(profile_dir, connection_id);
  try {
    fs::create_directories(path.parent_path());
    core::write_file_atomically(path, business_rules_file_text(store));
  } catch (const std::system_error& error) {
    throw core::AppError::store(error.code().message());
  }
  // Runs only once the file is in place. A failed write has thrown by now and leaves the index
  // untouched.
  refresh_documents_for_rules(state, profile_dir, connection_id, store.text, writer);
  return store;
}

}  // namespace quorvel::schema_index
