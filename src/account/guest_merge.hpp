#pragma once
// What the guest profile holds, and carrying it into an account's profile on
// sign-in when the user asks for it. The guest profile keeps everything.

#include <cstdint>

#include "app/app_state.hpp"
#include "core/record.hpp"

namespace quorvel::account {

// The answer of `cloud_guest_data_summary`.
struct GuestDataSummary {
  bool has_data = false;
  std::uint32_t workspaces = 0;
  std::uint32_t projects = 0;
  std::uint32_t connections = 0;
  bool operator==(const GuestDataSummary&) const = default;
};

constexpr auto record_description(const GuestDataSummary*) {
  using G = GuestDataSummary;
  return core::describe_record<G>("GuestDataSummary", core::field("hasData", &G::has_data),
                                  core::field("workspaces", &G::workspaces), core::field("projects", &G::projects),
                                  core::field("connections", &G::connections));
}

// The guest store's three counts when it holds data worth merging
// (store::read_store_file_counts), else all zero; all zero without a guest
// store file. Reads the file on a connection of its own, without migrating
// it. Throws Store with the database's text.
GuestDataSummary guest_data_summary(const app::AppState& state);

// Copies the guest's workspaces, projects and connections, then per guest
// connection its folders, favorites, dashboards and business blobs (marked
// for the next push), its database password, and the guest's "schema-repos"
// and "schema-rag" folders into the account's profile, which must be
// current. Ids are kept, so a record of the same id takes the guest's
// settings. The guest vault is read through a vault of its own, so the
// process vault never points elsewhere. The first failure ends the merge
// with its error (Store "NO_ACTIVE_USER" without "active-user.json");
// what was copied before it stays.
void merge_guest_data(app::AppState& state);

}  // namespace quorvel::account
