// The synchronisation routes of the fake cloud: a push stores each change on
// the cloud's clock (or reports a conflict when the cloud holds a later
// change of the record), a pull answers what changed after "since", and the
// model configuration is the account's.

#include <algorithm>
#include <array>

#include "fakes/fake_cloud.hpp"

namespace quorvel::fakes {
namespace {

// The pull answer's array of each resource, in the answer's order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPullArrays = {{
    {"workspace", "workspaces"},
    {"project", "projects"},
    {"connection", "connections"},
    {"folder", "folders"},
    {"favorite", "favorites"},
    {"dashboard", "dashboards"},
    {"business_rules", "businessRules"},
    {"business_memory", "businessMemory"},
}};

// Names the resources that count towards optional_item_rejections; push refuses a whole request
// when one of them is in it.
bool is_optional_resource(std::string_view resource) {
  return resource == "dashboard" || resource == "business_rules" || resource == "business_memory";
}

// One entry of the push answer's "conflicts" array, with the reason nested as server.error.
core::Json conflict(const std::string& resource, const std::string& id, const std::string& error) {
  core::Json entry = core::Json::object();
  entry["resource"] = resource;
  entry["id"] = id;
  entry["server"] = core::Json::object();
  entry["server"]["error"] = error;
  return entry;
}

// Handles the changes one by one in the order sent, so a later change sees the effect of an
// earlier one: a delete followed by a write of the same id in one push reports the write as a
// conflict. Conflicts do not undo the changes that were accepted.
FakeHttpStep push(FakeCloudState& state, FakeCloudRequest& request) {
  const core::Json* changes = request.body.is_object() ? core::find_member(request.body, "changes") : nullptr;
  if (changes == nullptr || !changes->is_array()) return FakeHttpStep::json(422, R"({"detail":"changes required"})");
  const bool has_optional = std::any_of(changes->begin(), changes->end(), [](const core::Json& change) {
    return is_optional_resource(text_member(change, "resource"));
  });
  // This comes before the loop, so a refused push stores nothing and leaves the clock alone. With
  // the counter at 2, the next two pushes holding an optional resource get 422 and the third goes
  // through.
  if (has_optional && state.optional_item_rejections > 0) {
    --state.optional_item_rejections;
    return FakeHttpStep::json(422, R"({"detail":[{"msg":"dashboard definition is not supported"}]})");
  }
  FakeCloudAccount& account = *request.account;
  core::Json accepted = core::Json::array();
  core::Json conflicts = core::Json::array();
  for (const core::Json& change : *changes) {
    const std::string resource = text_member(change, "resource");
    const std::string id = text_member(change, "id");
    const std::string updated_at = text_member(change, "updatedAt");
    const core::Json* data = core::find_member(change, "data");
    // Checked before anything is stored, so a forced conflict leaves the record as it was. The
    // entry is built before the erase because it reads the text the erase destroys. Being erased,
    // it applies once, and a retry is judged normally.
    if (const auto forced = state.forced_conflicts.find({resource, id}); forced != state.forced_conflicts.end()) {
      conflicts.push_back(conflict(resource, id, forced->second));
      state.forced_conflicts.erase(forced);
      continue;
    }
    auto& records = account.records[resource];
    if (text_member(change, "op") == "delete") {
      records.erase(id);
      // The tombstone takes its own tick so that later pulls can report the deletion. It is added
      // even if the cloud never held the record, and it makes later writes of that id conflict.
      account.tombstones.push_back(FakeCloudTombstone{resource, id, updated_at, ++state.clock});
    } else {
      // A deleted record is not brought back, and an older change does not
      // replace a newer one.
      const bool deleted = std::any_of(account.tombstones.begin(), account.tombstones.end(),
                                       [&](const FakeCloudTombstone& t) { return t.resource == resource && t.id == id; });
      if (deleted) {
        conflicts.push_back(conflict(resource, id, "deleted"));
        continue;
      }
      const auto existing = records.find(id);
      // The times are compared as text, which gives the order in time only while they share one
      // format, such as "2030-01-02T00:00:00Z" after "2030-01-01T00:00:00Z". An equal time passes,
      // so sending the same change again stores it again under a new tick.
      if (existing != records.end() && existing->second.updated_at > updated_at) {
        conflicts.push_back(conflict(resource, id, "a newer version exists"));
        continue;
      }
      core::Json stored = data != nullptr ? *data : core::Json::object();
      // The pushed settings may arrive wrapped in a "settings" member; only the inner value is
      // kept, as pull sends the stored data unchanged.
      if (resource == "settings" && stored.is_object() && stored.contains("settings")) stored = stored["settings"];
      // Only stored changes advance the clock: from 10, a push with two accepted changes and one
      // conflict ends at 12.
      records[id] = FakeCloudRecord{std::move(stored), updated_at, ++state.clock};
    }
    core::Json taken = core::Json::object();
    taken["resource"] = resource;
    taken["id"] = id;
    accepted.push_back(std::move(taken));
  }
  core::Json answer = core::Json::object();
  answer["accepted"] = std::move(accepted);
  answer["conflicts"] = std::move(conflicts);
  // Read after the loop, so the time covers the changes of this push and a pull with it as "since"
  // does not return them.
  answer["serverTime"] = state.server_time();
  return FakeHttpStep::json(200, answer.dump());
}

// The records of `resource` changed after `since` (all on a first pull), in
// the order of their changes.
std::vector<const FakeCloudRecord*> changed_after(const FakeCloudAccount& account, std::string_view resource,
                                                  std::optional<std::uint64_t> since) {
  // The pointers lead into account.records and hold only while those records are unchanged, which
  // is so during a pull.
  std::vector<const FakeCloudRecord*> changed;
  const auto found = account.records.find(std::string(resource));
  if (found == account.records.end()) return changed;
  for (const auto& [id, record] : found->second) {
    if (!since || record.tick > *since) changed.push_back(&record);
  }
  // The map yields records by id, so they are put in clock order here. Each stored change has a
  // tick of its own, so there are no ties.
  std::sort(changed.begin(), changed.end(), [](const auto* a, const auto* b) { return a->tick < b->tick; });
  return changed;
}

FakeHttpStep pull(FakeCloudState& state, FakeCloudRequest& request) {
  std::optional<std::uint64_t> since;
  if (const core::Json* given = request.body.is_object() ? core::find_member(request.body, "since") : nullptr;
      given != nullptr && given->is_string()) {
    const auto issued = state.issued_times.find(given->get<std::string>());
    // A "since" this cloud never issued counts as 0. Ticks start at 1, so all records and
    // tombstones are returned, whereas a pull without "since" gets the records but no tombstones.
    since = issued == state.issued_times.end() ? 0 : issued->second;
  }
  const FakeCloudAccount& account = *request.account;
  core::Json answer = core::Json::object();
  answer["serverTime"] = state.server_time();
  for (const auto& [resource, member] : kPullArrays) {
    core::Json records = core::Json::array();
    for (const FakeCloudRecord* record : changed_after(account, resource, since)) records.push_back(record->data);
    // The array is present even when nothing changed, unlike "profile" and "settings" below, which
    // are left out then.
    answer[std::string(member)] = std::move(records);
  }
  for (const std::string_view single : {"profile", "settings"}) {
    const std::vector<const FakeCloudRecord*> changed = changed_after(account, single, since);
    // The list is sorted by tick, so the last entry is the latest change.
    if (!changed.empty()) answer[std::string(single)] = changed.back()->data;
  }
  core::Json tombstones = core::Json::array();
  for (const FakeCloudTombstone& tombstone : account.tombstones) {
    // A first pull skips tombstones, since the client has no records to delete. Otherwise the
    // limit is exclusive: with "since" at tick 12, a deletion at 12 is skipped and one at 13 is
    // sent.
    if (!since || tombstone.tick <= *since) continue;
    core::Json entry = core::Json::object();
    entry["resource"] = tombstone.resource;
    entry["id"] = tombstone.id;
    entry["deletedAt"] = tombstone.deleted_at;
    tombstones.push_back(std::move(entry));
  }
  answer["tombstones"] = std::move(tombstones);
  return FakeHttpStep::json(200, answer.dump());
}

}  // namespace

// The three routes keep the default authentication, which push and pull rely on when they
// dereference request.account.
void add_sync_routes(FakeCloud& cloud) {
  cloud.route("POST", "/sync/push", push);
  cloud.route("POST", "/sync/pull", pull);
  cloud.route("GET", "/me/ai-config", [](FakeCloudState&, FakeCloudRequest& request) {
    return FakeHttpStep::json(200, request.account->ai_config);
  });
}

}  // namespace quorvel::fakes
