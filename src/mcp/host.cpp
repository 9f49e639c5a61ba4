/*
 * Decides which saved connections a tool may use and keeps one cached read-only connection for
 * each shared id. A tool call first turns its argument into a shared record, then asks for a live
 * connection by id; that second step reads the share list again, so a share withdrawn in between
 * is refused. Listing also prunes the cache. Two locks divide the work and are not held together:
 * one guards the map of slots, the other a single slot while its connection opens.
 */
#include "mcp/host.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/app_state.hpp"
#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "core/runtime.hpp"
#include "core/sha256.hpp"
#include "core/unicode_text.hpp"
#include "db/provider/open_connection.hpp"
#include "mcp/mcp_files.hpp"
#include "store/connection_secrets.hpp"

namespace quorvel::mcp {
namespace {

// Turns a missing application state into an AppError. Listing connections tests for the state
// itself instead, because there the answer is an empty list.
app::AppState& host_state(const app::AppHandle& app) {
  app::AppState* state = app.try_app_state();
  if (state == nullptr) throw core::AppError::store("the application is not set up yet");
  return *state;
}

// What a cached connection was opened with, hashed: each part is written
// with its length first, so that no two different sets give the same text.
std::string connection_cache_key(const store::ConnectionRecord& record, const std::string& password,
                                 const std::optional<db::ResolvedSecrets>& secrets) {
  std::string material;
  // The lengths mark where parts end: "ab" and "c" give "2:ab;1:c;", while "a" and "bc" give
  // "1:a;2:bc;".
  const auto add = [&](std::string_view part) { material += fmt::format("{}:{};", part.size(), part); };
  add(core::to_json_text(record));
  add(password);
  // A missing secret counts as an empty one, but having no secrets at all adds nothing, which
  // differs from three empty parts ("0:;0:;0:;").
  if (secrets) {
    add(secrets->ssh_password.value_or(""));
    add(secrets->ssh_passphrase.value_or(""));
    add(secrets->pinned_fingerprint.value_or(""));
  }
  return core::sha256_hex(material);
}

db::SharedLiveConnection open_read_only(const store::ConnectionRecord& record, const std::string& password,
                                        const std::optional<db::ResolvedSecrets>& secrets, core::Runtime& runtime) {
  try {
    return db::open_pooled_connection(store::connection_target(record), password, secrets, runtime).connection;
  } catch (const core::AppError& error) {
    // Only the two host key errors are reworded, since the user has to settle those in the
    // application; any other error passes through unchanged.
    if (error.kind() != core::AppErrorKind::kSshHostUnknown && error.kind() != core::AppErrorKind::kSshHostChanged) {
      throw;
    }
    throw core::AppError::ssh(fmt::format(
        "The SSH server {} is not trusted yet. Connect to this connection once in Quorvel and accept its key.",
        error.host_key().host));
  }
}

}  // namespace

std::vector<store::ConnectionRecord> McpToolHost::list_assistant_connections() {
  std::vector<store::ConnectionRecord> records;
  // Without a state, or with the server turned off, the list stays empty, so the pruning below
  // drops every cached slot.
  if (const app::AppState* state = app_.try_app_state()) {
    const McpSettings settings = load_mcp_settings(state->data_dir);
    if (settings.enabled) {
      try {
        // If the store cannot be read, the records stay empty and the cache is emptied as well.
        records = store::store_list_connections(*state->store.current());
      } catch (const std::exception&) {
      }
      std::erase_if(records, [&](const store::ConnectionRecord& record) {
        return std::find(settings.connection_ids.begin(), settings.connection_ids.end(), record.id) ==
               settings.connection_ids.end();
      });
    }
  }
  // Closed here, outside the cache's lock.
  const std::vector<std::shared_ptr<CacheSlot>> unshared = take_unshared_slots(records);
  return records;
}

db::SharedLiveConnection McpToolHost::resolve_shared_connection(const std::string& id) {
  const std::vector<store::ConnectionRecord> shared = list_assistant_connections();
  const auto found = std::find_if(shared.begin(), shared.end(), [&](const auto& record) { return record.id == id; });
  if (found == shared.end()) {
    throw core::AppError::security(
        "That connection is not shared with assistants. Turn it on in Quorvel → Settings → MCP.");
  }
  store::ConnectionRecord record = *found;
  // Set on the copy before the key is made and the connection opened, so both see the read-only
  // record whatever the saved one says.
  record.read_only = true;
  app::AppState& state = host_state(app_);
  // Secrets are read on each call, even when a connection is cached, because the key can only show
  // a change if it is built from current values.
  const std::string password = state.vault->get(record.id);
  const auto secrets = store::resolve_stored_connection_secrets(*state.store.current(), *state.vault, record.id,
                                                                record.ssh, std::nullopt);
  const std::string key = connection_cache_key(record, password, secrets);
  const std::shared_ptr<CacheSlot> slot = cache_slot(id);
  // The older connection is released after the lock, or by the last call
  // still using it.
  db::SharedLiveConnection replaced;
  std::lock_guard lock(slot->open_mutex);
  // A caller that waited here while another opened the same connection finds it ready and shares
  // it.
  if (slot->connection && slot->key == key) return slot->connection;
  replaced = std::move(slot->connection);
  slot->connection = open_read_only(record, password, secrets, app_.runtime());
  // Stored only after the open succeeds; if it throws, the new key is not recorded for a
  // connection that was never made.
  slot->key = key;
  return slot->connection;
}

void McpToolHost::forget_connection(const std::string& id) {
  // Declared before the lock, so it is destroyed after the unlock and a slow close cannot hold up
  // other look-ups.
  std::shared_ptr<CacheSlot> forgotten;
  std::lock_guard lock(cache_mutex_);
  if (const auto found = cache_.find(id); found != cache_.end()) {
    forgotten = std::move(found->second);
    cache_.erase(found);
  }
}

std::shared_ptr<McpToolHost::CacheSlot> McpToolHost::cache_slot(const std::string& id) {
  std::lock_guard lock(cache_mutex_);
  // A new id gets an empty pointer here, filled under the same lock, so simultaneous callers
  // receive the same slot.
  std::shared_ptr<CacheSlot>& slot = cache_[id];
  if (!slot) slot = std::make_shared<CacheSlot>();
  return slot;
}

std::vector<std::shared_ptr<McpToolHost::CacheSlot>> McpToolHost::take_unshared_slots(
    const std::vector<store::ConnectionRecord>& shared) {
  std::vector<std::shared_ptr<CacheSlot>> taken;
  std::lock_guard lock(cache_mutex_);
  for (auto entry = cache_.begin(); entry != cache_.end();) {
    const bool still_shared = std::any_of(shared.begin(), shared.end(),
                                          [&](const store::ConnectionRecord& record) { return record.id == entry->first; });
    if (still_shared) {
      ++entry;
    } else {
      // Moved out before the erase, which would otherwise release the slot while the lock is held.
      taken.push_back(std::move(entry->second));
      entry = cache_.erase(entry);
    }
  }
  return taken;
}

schema_index::BusinessRulesStore McpToolHost::load_connection_business_rules(std::string_view id) const {
  return schema_index::load_business_rules(app::current_profile_dir(host_state(app_)), id);
}

pii::PiiSessionGuard McpToolHost::lock_pii_session() const {
  return pii::lock_pii_session(*host_state(app_).pii_session);
}

// For example, "  sales " gives "sales", while 42 or "   " gives none.
std::optional<std::string> tool_string_argument(const core::Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const core::Json* value = core::find_member(arguments, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = core::trim_unicode_white_space(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  // Copied, because the trimmed view points into the arguments.
  return std::string(trimmed);
}

std::variant<store::ConnectionRecord, std::string> resolve_connection_argument(McpToolHost& host,
                                                                               const core::Json& arguments) {
  const std::optional<std::string> wanted = tool_string_argument(arguments, "connection");
  if (!wanted) return std::string("Missing \"connection\". Call list_connections first.");
  const std::vector<store::ConnectionRecord> shared = host.list_assistant_connections();
  // Ids get a full pass first: if the first record is named "b7" and the second has the id "b7",
  // then "b7" picks the second. Among equal names the first in the list wins.
  for (const auto& record : shared) {
    if (record.id == *wanted) return record;
  }
  for (const auto& record : shared) {
    if (core::equals_ignoring_ascii_case(record.name, *wanted)) return record;
  }
  // Answered separately, since the list of available names below would be empty.
  if (shared.empty()) return std::string(kNothingSharedText);
  std::string names;
  for (const auto& record : shared) {
    if (!names.empty()) names += ", ";
    names += record.name;
  }
  return fmt::format("Unknown connection \"{}\". Available: {}.", *wanted, names);
}

}  // namespace quorvel::mcp
