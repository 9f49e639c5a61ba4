/*
 * Records pending deletes for a connection or a project together with what hangs on it, children
 * before parents. The children are looked up in the store, so this has to run before the rows are
 * deleted; afterwards the lists would come back empty.
 */
#include "sync/delete_queue.hpp"

#include "store/library.hpp"
#include "store/records.hpp"
#include "store/sync_tables.hpp"

namespace quorvel::sync {

void queue_connection_child_deletes(store::LocalStore& store, std::string_view connection_id) {
  for (const store::QueryFolder& folder : store::store_list_query_folders(store, connection_id)) {
    store::store_add_pending_delete(store, "folder", folder.id);
  }
  for (const store::QueryFavorite& favorite : store::store_list_query_favorites(store, std::string(connection_id))) {
    store::store_add_pending_delete(store, "favorite", favorite.id);
  }
  for (const store::Dashboard& dashboard : store::store_list_dashboards(store, connection_id)) {
    store::store_add_pending_delete(store, "dashboard", dashboard.id);
  }
  // Both business documents are keyed by the connection's id and queued without checking that they
  // exist.
  for (const std::string_view resource : {"business_rules", "business_memory", "connection"}) {
    store::store_add_pending_delete(store, resource, connection_id);
  }
}

void queue_project_deletes(store::LocalStore& store, std::string_view project_id) {
  for (const store::ConnectionRecord& connection : store::store_list_connections(store)) {
    if (connection.project_id == project_id) queue_connection_child_deletes(store, connection.id);
  }
  store::store_add_pending_delete(store, "project", project_id);
}

}  // namespace quorvel::sync
