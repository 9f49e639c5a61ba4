#include "sync/delete_queue.hpp"

#include "store/library.hpp"
#include "store/records.hpp"
#include "store/sync_tables.hpp"

namespace quorvel::store {

void queue_connection_child_deletes(app::AppState& state, std::string_view connection_id) {
  for (const QueryFolder& folder : store_list_query_folders(*state.store.current(), connection_id)) {
    store_add_pending_delete(*state.store.current(), "folder", folder.id);
  }
  for (const QueryFavorite& favorite :
       store_list_query_favorites(*state.store.current(), std::string(connection_id))) {
    store_add_pending_delete(*state.store.current(), "favorite", favorite.id);
  }
  for (const Dashboard& dashboard : store_list_dashboards(*state.store.current(), connection_id)) {
    store_add_pending_delete(*state.store.current(), "dashboard", dashboard.id);
  }
  for (const std::string_view resource : {"business_rules", "business_memory", "connection"}) {
    store_add_pending_delete(*state.store.current(), resource, connection_id);
  }
}

void queue_project_deletes(app::AppState& state, std::string_view project_id) {
  for (const ConnectionRecord& connection : store_list_connections(*state.store.current())) {
    if (connection.project_id == project_id) queue_connection_child_deletes(state, connection.id);
  }
  store_add_pending_delete(*state.store.current(), "project", project_id);
}

}  // namespace quorvel::store
