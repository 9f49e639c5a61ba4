// A connection's saved queries, their folders, dashboards and business
// memory. Saves mark the record dirty; deletes record a pending delete first.

#include <algorithm>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "core/ids.hpp"
#include "core/unicode_text.hpp"
#include "core/time_stamp.hpp"
#include "store/library.hpp"
#include "sync/mark_dirty.hpp"
#include "store/sync_tables.hpp"
#include "sync/pending_sync.hpp"

namespace quorvel::commands {
namespace {

using app::AppHandle;
using app::AppState;
using OptionalText = std::optional<std::string>;

// The blob is read, written and marked dirty under this one name; with differing names a saved
// memory would not be found again.
constexpr std::string_view kBusinessMemory = "business_memory";

// What a connection's business memory reads as before anything was saved.
struct DefaultBusinessMemory {
  // These initial values are part of the answer the front end sees. For connection "c1" it reads
  // version 1, connectionId "c1" and an empty items list.
  std::int64_t version = 1;
  std::string connection_id{};
  std::vector<core::RawJson> items{};
};

// The unnamed pointer only selects this overload for the type and is not read. The strings are the
// JSON names, which is where connection_id becomes connectionId.
constexpr auto record_description(const DefaultBusinessMemory*) {
  using M = DefaultBusinessMemory;
  return core::describe_record<M>("DefaultBusinessMemory", core::field("version", &M::version),
                                  core::field("connectionId", &M::connection_id), core::field("items", &M::items));
}

// Creates a favorite, or replaces the one with the given id. The record is built from the
// arguments alone apart from its creation time, so on an update an omitted folder becomes none and
// an omitted pinned becomes false.
store::QueryFavorite save_query_favorite(const AppHandle& app, AppState& state, const std::string& connection_id,
                                         const std::string& name, const std::string& sql, const OptionalText& id,
                                         const OptionalText& folder_id, const std::optional<bool>& pinned) {
  const store::SharedStore local = state.store.current();
  std::optional<std::string> created_at;
  // An update keeps the original creation time. An id for which the store has none is treated like
  // a new favorite and gets the current time.
  if (id) created_at = store::store_favorite_created_at(*local, *id);
  store::QueryFavorite favorite{.id = id.value_or(core::new_uuid_v4()),
                                .connection_id = connection_id,
                                .name = name,
                                .sql = sql,
                                .created_at = created_at.value_or(core::now_rfc3339_utc()),
                                .folder_id = folder_id,
                                .pinned = pinned.value_or(false)};
  favorite.updated_at = core::now_rfc3339_utc();
  store::store_upsert_query_favorite(*local, favorite);
  // Marked after the write and in the same store, so the mark does not precede the row it refers
  // to.
  sync::mark_dirty(app, state, *local, "favorite", favorite.id);
  return favorite;
}

// Saves a folder while keeping its position and creation time if it already exists; only the name
// and the update time change.
store::QueryFolder save_query_folder(const AppHandle& app, AppState& state, const std::string& connection_id,
                                     const std::string& name, const OptionalText& id) {
  const store::SharedStore local = state.store.current();
  std::optional<store::QueryFolder> existing;
  if (id) {
    // The search covers only this connection's folders. An id that is not among them counts as
    // new, which gives it a fresh position and creation time.
    const std::vector<store::QueryFolder> folders = store::store_list_query_folders(*local, connection_id);
    const auto found = std::find_if(folders.begin(), folders.end(), [&](const auto& folder) { return folder.id == *id; });
    if (found != folders.end()) existing = *found;
  }
  // The next free position is asked for only when the folder is new, so renaming a folder does not
  // move it.
  const std::int32_t sort_order =
      existing ? existing->sort_order : store::store_next_folder_sort_order(*local, connection_id);
  // One clock reading serves both times, so a new folder has identical creation and update times.
  const std::string now = core::now_rfc3339_utc();
  store::QueryFolder folder{.id = id.value_or(core::new_uuid_v4()),
                            .connection_id = connection_id,
                            .name = name,
                            .sort_order = sort_order,
                            .created_at = existing ? existing->created_at : now,
                            .updated_at = now};
  store::store_upsert_query_folder(*local, folder);
  sync::mark_dirty(app, state, *local, "folder", folder.id);
  return folder;
}

// Works like the favorite save: only the creation time is taken from an existing dashboard. The
// definition is kept as raw JSON and not inspected, and an omitted description replaces an earlier
// one with none.
store::Dashboard save_dashboard(const AppHandle& app, AppState& state, const std::string& connection_id,
                                const std::string& name, const core::RawJson& definition, const OptionalText& id,
                                const OptionalText& description) {
  const store::SharedStore local = state.store.current();
  std::optional<std::string> created_at;
  if (id) created_at = store::store_dashboard_created_at(*local, *id);
  store::Dashboard dashboard{.id = id.value_or(core::new_uuid_v4()),
                             .connection_id = connection_id,
                             .name = name,
                             .description = description,
                             .definition = definition,
                             .created_at = created_at.value_or(core::now_rfc3339_utc())};
  dashboard.updated_at = core::now_rfc3339_utc();
  store::store_upsert_dashboard(*local, dashboard);
  sync::mark_dirty(app, state, *local, "dashboard", dashboard.id);
  return dashboard;
}

// Records the pending delete, deletes the row, then asks for a synchronisation.
template <void (*Delete)(store::LocalStore&, std::string_view)>
void delete_synchronised(const AppHandle& app, AppState& state, std::string_view resource, const std::string& id) {
  // If the program stops between these two steps, the pending delete is still on record. In the
  // reverse order the row could vanish with nothing left to tell the synchronisation about it.
  store::store_add_pending_delete(*state.store.current(), resource, id);
  Delete(*state.store.current(), id);
  sync::mark_pending_sync(app, *state.vault);
}

core::RawJson get_business_memory(AppState& state, const std::string& connection_id) {
  const auto blob = store::store_get_sync_blob(*state.store.current(), kBusinessMemory, connection_id);
  // Having saved nothing yet is a normal state and not an error, so the caller gets an empty
  // memory for the connection.
  if (!blob) return core::RawJson{core::to_json_text(DefaultBusinessMemory{.connection_id = connection_id})};
  try {
    // Parsing and writing the payload again makes damaged stored text fail here with the reader's
    // message instead of reaching the front end as broken JSON.
    return core::RawJson{core::parse_json(blob->payload).dump()};
  } catch (const core::JsonReadError& error) {
    throw app::CommandMessageError(error.what());
  }
}

// The JSON is parsed only to find the connection it belongs to; what is stored is the text as
// received.
void save_business_memory(const AppHandle& app, AppState& state, const core::RawJson& memory) {
  const store::SharedStore local = state.store.current();
  const core::Json value = core::parse_json(memory.text);
  std::string connection_id;
  // A value that is not an object, a missing or non-string connectionId and one of white space
  // alone all leave the id empty and end in the same error below.
  if (value.is_object()) {
    const core::Json* member = core::find_member(value, "connectionId");
    if (member != nullptr && member->is_string()) {
      // Only the key is trimmed: " c1 " is stored under "c1", while the saved text keeps its
      // spaces. Without trimming, a later read for "c1" would miss the blob.
      connection_id = std::string(core::trim_unicode_white_space(member->get_ref<const std::string&>()));
    }
  }
  if (connection_id.empty()) throw app::CommandMessageError("connectionId required");
  // Replaces the connection's whole memory; items absent from the new text are not merged in from
  // the old one.
  store::store_upsert_sync_blob(*local, kBusinessMemory, connection_id, memory.text,
                                core::now_rfc3339_utc());
  sync::mark_dirty(app, state, *local, kBusinessMemory, connection_id);
}

}  // namespace

// Saves use named functions because they build records, while the short lambdas only forward to
// the current store.
void register_library_commands(app::CommandTable& table) {
  using namespace app::args;
  using app::sync_command;
  table.add(sync_command("save_query_favorite", &save_query_favorite, handle(), state(),
                         named<std::string>("connectionId"), named<std::string>("name"), named<std::string>("sql"),
                         named<OptionalText>("id"), named<OptionalText>("folderId"),
                         named<std::optional<bool>>("pinned")));
  // The connection id is optional here and is passed to the store as it came, whereas the folder
  // and dashboard lists require one.
  table.add(sync_command(
      "list_query_favorites",
      [](AppState& s, const OptionalText& connection_id) {
        return store::store_list_query_favorites(*s.store.current(), connection_id);
      },
      state(), named<OptionalText>("connectionId")));
  // The template argument picks the store's delete function. The resource name must match the one
  // the save marks dirty, so that both speak of the same kind of record.
  table.add(sync_command(
      "delete_query_favorite",
      [](const AppHandle& app, AppState& s, const std::string& id) {
        delete_synchronised<&store::store_delete_query_favorite>(app, s, "favorite", id);
      },
      handle(), state(), named<std::string>("id")));
  table.add(sync_command("save_query_folder", &save_query_folder, handle(), state(), named<std::string>("connectionId"),
                         named<std::string>("name"), named<OptionalText>("id")));
  table.add(sync_command(
      "list_query_folders",
      [](AppState& s, const std::string& connection_id) {
        return store::store_list_query_folders(*s.store.current(), connection_id);
      },
      state(), named<std::string>("connectionId")));
  table.add(sync_command(
      "delete_query_folder",
      [](const AppHandle& app, AppState& s, const std::string& id) {
        delete_synchronised<&store::store_delete_query_folder>(app, s, "folder", id);
      },
      handle(), state(), named<std::string>("id")));
  table.add(sync_command("save_dashboard", &save_dashboard, handle(), state(), named<std::string>("connectionId"),
                         named<std::string>("name"), named<core::RawJson>("definition"), named<OptionalText>("id"),
                         named<OptionalText>("description")));
  table.add(sync_command(
      "list_dashboards",
      [](AppState& s, const std::string& connection_id) {
        return store::store_list_dashboards(*s.store.current(), connection_id);
      },
      state(), named<std::string>("connectionId")));
  table.add(sync_command(
      "get_dashboard",
      [](AppState& s, const std::string& id) { return store::store_get_dashboard(*s.store.current(), id); }, state(),
      named<std::string>("id")));
  // Uses the resource name "dashboard", the same as save_dashboard, and needs only the id because
  // the delete function takes no connection.
  table.add(sync_command(
      "delete_dashboard",
      [](const AppHandle& app, AppState& s, const std::string& id) {
        delete_synchronised<&store::store_delete_dashboard>(app, s, "dashboard", id);
      },
      handle(), state(), named<std::string>("id")));
  table.add(sync_command("get_business_memory", &get_business_memory, state(), named<std::string>("connectionId")));
  // The front end sends the memory under the key "store". It arrives as raw JSON, which lets the
  // function save the text unchanged.
  table.add(sync_command("save_business_memory", &save_business_memory, handle(), state(),
                         named<core::RawJson>("store")));
}

}  // namespace quorvel::commands
