#pragma once
// A connection's own library in the store: saved queries (favorites), their
// folders and dashboards, with their JSON forms, lists, saves and deletes.
// The saves never touch the synchronisation tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "store/local_store.hpp"

namespace quorvel::store {

struct QueryFavorite {
  std::string id{};
  std::string connection_id{};
  std::string name{};
  std::string sql{};
  std::string created_at{};
  std::optional<std::string> folder_id{};
  bool pinned = false;
  std::optional<std::string> updated_at{};
  bool operator==(const QueryFavorite&) const = default;
};

constexpr auto record_description(const QueryFavorite*) {
  using F = QueryFavorite;
  return core::describe_record<F>(
      "QueryFavorite", core::field("id", &F::id), core::field("connectionId", &F::connection_id),
      core::field("name", &F::name), core::field("sql", &F::sql), core::field("createdAt", &F::created_at),
      core::omit_if_none("folderId", &F::folder_id), core::field("pinned", &F::pinned),
      core::omit_if_none("updatedAt", &F::updated_at));
}

struct QueryFolder {
  std::string id{};
  std::string connection_id{};
  std::string name{};
  std::int32_t sort_order = 0;
  std::string created_at{};
  std::string updated_at{};
  bool operator==(const QueryFolder&) const = default;
};

constexpr auto record_description(const QueryFolder*) {
  using F = QueryFolder;
  return core::describe_record<F>("QueryFolder", core::field("id", &F::id),
                                  core::field("connectionId", &F::connection_id), core::field("name", &F::name),
                                  core::field("sortOrder", &F::sort_order), core::field("createdAt", &F::created_at),
                                  core::field("updatedAt", &F::updated_at));
}

struct Dashboard {
  std::string id{};
  std::string connection_id{};
  std::string name{};
  std::optional<std::string> description{};
  core::RawJson definition{};  // the front end's design, stored untouched
  std::string created_at{};
  std::string updated_at{};
  bool operator==(const Dashboard&) const = default;
};

constexpr auto record_description(const Dashboard*) {
  using D = Dashboard;
  return core::describe_record<D>(
      "Dashboard", core::field("id", &D::id), core::field("connectionId", &D::connection_id),
      core::field("name", &D::name), core::omit_if_none("description", &D::description),
      core::field("definition", &D::definition), core::field("createdAt", &D::created_at),
      core::field("updatedAt", &D::updated_at));
}

// Pinned first, then most recently updated; every connection's when
// `connection_id` is none.
std::vector<QueryFavorite> store_list_query_favorites(LocalStore& store,
                                                      const std::optional<std::string>& connection_id);
// By sort order, then name.
std::vector<QueryFolder> store_list_query_folders(LocalStore& store, std::string_view connection_id);
// Most recently updated first.
std::vector<Dashboard> store_list_dashboards(LocalStore& store, std::string_view connection_id);
// Every connection's at once, each connection's in the order above: for a
// whole-store pass that would otherwise ask once per connection.
std::vector<QueryFolder> store_list_all_query_folders(LocalStore& store);
std::vector<Dashboard> store_list_all_dashboards(LocalStore& store);
std::optional<Dashboard> store_get_dashboard(LocalStore& store, std::string_view id);

// The stored creation time of a favorite or dashboard id, or none.
std::optional<std::string> store_favorite_created_at(LocalStore& store, std::string_view id);
std::optional<std::string> store_dashboard_created_at(LocalStore& store, std::string_view id);
// One past the highest sort order of the connection's folders (0 for none).
std::int32_t store_next_folder_sort_order(LocalStore& store, std::string_view connection_id);

// On an existing id the connection and creation time of the row are kept.
void store_upsert_query_folder(LocalStore& store, const QueryFolder& folder);
void store_upsert_query_favorite(LocalStore& store, const QueryFavorite& favorite);
void store_upsert_dashboard(LocalStore& store, const Dashboard& dashboard);

// The folder's favorites stay, unfiled.
void store_delete_query_folder(LocalStore& store, std::string_view id);
void store_delete_query_favorite(LocalStore& store, std::string_view id);
void store_delete_dashboard(LocalStore& store, std::string_view id);

}  // namespace quorvel::store
