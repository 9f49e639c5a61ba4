#pragma once
// What travels between the client and the cloud's two synchronisation
// endpoints: the push request with its items, the push answer, the pull
// request and the pull answer with its tombstones. The record data of each
// resource is built in push_items.hpp; pulled records are read leniently in
// pulled_record.hpp.

#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvel::sync {

// One change of a push. On the wire: "resource", "op", "id" (left out when
// none), "data", "updatedAt" (left out when none).
struct SyncPushItem {
  std::string resource{};
  std::string op{};  // "upsert" or "delete"
  std::optional<std::string> id{};
  core::RawJson data{};
  std::optional<std::string> updated_at{};
  bool operator==(const SyncPushItem&) const = default;
};

constexpr auto record_description(const SyncPushItem*) {
  using I = SyncPushItem;
  return core::describe_record<I>("SyncPushItem", core::required("resource", &I::resource),
                                  core::required("op", &I::op), core::omit_if_none("id", &I::id),
                                  core::required("data", &I::data), core::omit_if_none("updatedAt", &I::updated_at));
}

// The body of POST /sync/push.
struct SyncPushRequest {
  std::vector<SyncPushItem> changes{};
};

constexpr auto record_description(const SyncPushRequest*) {
  return core::describe_record<SyncPushRequest>("SyncPushRequest",
                                                core::required("changes", &SyncPushRequest::changes));
}

// The answer of a push; also readable as an array [accepted, conflicts,
// serverTime]. The client only counts "accepted" and reads "resource", "id"
// and "server"."error" of each conflict.
struct SyncPushResponse {
  std::vector<core::RawJson> accepted{};
  std::vector<core::RawJson> conflicts{};
  std::string server_time{};
  bool operator==(const SyncPushResponse&) const = default;
};

constexpr auto record_description(const SyncPushResponse*) {
  using R = SyncPushResponse;
  return core::describe_record<R>("SyncPushResponse", core::required("accepted", &R::accepted),
                                  core::required("conflicts", &R::conflicts),
                                  core::required("serverTime", &R::server_time));
}

// The body of POST /sync/pull: the stored time of the last completed
// synchronisation, null on a profile's first run.
struct SyncPullRequest {
  std::optional<std::string> since{};
};

constexpr auto record_description(const SyncPullRequest*) {
  return core::describe_record<SyncPullRequest>("SyncPullRequest", core::field("since", &SyncPullRequest::since));
}

// One deletion in a pull answer; also readable as three strings.
struct Tombstone {
  std::string resource{};
  std::string id{};
  std::string deleted_at{};
  bool operator==(const Tombstone&) const = default;
};

constexpr auto record_description(const Tombstone*) {
  return core::describe_record<Tombstone>("Tombstone", core::required("resource", &Tombstone::resource),
                                          core::required("id", &Tombstone::id),
                                          core::required("deletedAt", &Tombstone::deleted_at));
}

// The answer of a pull. The record arrays keep each element as received:
// they are read member by member when applied. Null in place of an array,
// a missing required member or one given twice is a reading error.
struct SyncPullResponse {
  std::string server_time{};
  std::vector<core::RawJson> workspaces{};
  std::vector<core::RawJson> projects{};
  std::vector<core::RawJson> connections{};
  std::vector<core::RawJson> folders{};
  std::vector<core::RawJson> favorites{};
  std::vector<core::RawJson> dashboards{};
  std::vector<core::RawJson> business_rules{};
  std::vector<core::RawJson> business_memory{};
  std::optional<core::RawJson> profile{};
  std::optional<core::RawJson> settings{};
  std::vector<Tombstone> tombstones{};
  bool operator==(const SyncPullResponse&) const = default;
};

constexpr auto record_description(const SyncPullResponse*) {
  using R = SyncPullResponse;
  return core::describe_record<R>(
      "SyncPullResponse", core::required("serverTime", &R::server_time),
      core::required("workspaces", &R::workspaces), core::required("projects", &R::projects),
      core::required("connections", &R::connections), core::required("folders", &R::folders),
      core::required("favorites", &R::favorites), core::field("dashboards", &R::dashboards),
      core::field("businessRules", &R::business_rules), core::field("businessMemory", &R::business_memory),
      core::field("profile", &R::profile), core::field("settings", &R::settings),
      core::required("tombstones", &R::tombstones));
}

}  // namespace quorvel::sync
