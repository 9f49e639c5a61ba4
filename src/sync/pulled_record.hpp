#pragma once
// Pulled records read leniently, member by member: a member of the wrong JSON
// type counts as absent and takes its default, so one odd member never stops
// a pull. (The record layer's strict reading is for whole answers; here the
// cloud's records are taken for what they hold.) Also what each kind of
// pulled record becomes in the local store.

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "db/connection/connection_input.hpp"
#include "store/library.hpp"
#include "store/records.hpp"
#include "store/writes.hpp"

namespace quorvel::sync {

class PulledRecord {
 public:
  // `raw` came out of a parsed answer; a value that is not an object has no
  // members.
  explicit PulledRecord(const core::RawJson& raw);

  // The member when it is a JSON string.
  std::optional<std::string> text(std::string_view key) const;
  // True only for the JSON value true.
  bool flag(std::string_view key) const;
  // The member when it is a JSON integer that fits a signed 64-bit number.
  std::optional<std::int64_t> signed_integer(std::string_view key) const;
  // The member when it is a non-negative JSON integer.
  std::optional<std::uint64_t> unsigned_integer(std::string_view key) const;
  // The member's compact JSON text, whatever its type (null included).
  std::optional<std::string> json(std::string_view key) const;

 private:
  const nlohmann::ordered_json* member(std::string_view key) const;
  std::shared_ptr<const nlohmann::ordered_json> value_;
};

// The values below are what the apply writes; `id` and the parent id are
// read (and checked) by the apply. "now" is the current time in the wire's
// RFC 3339 form.

// Name "Workspace", shared only for the role "editor" or "viewer", all six
// switches true unless "syncSettings" reads as settings, "updatedAt" or none.
store::WorkspaceInput pulled_workspace(const PulledRecord& record, const std::string& id);

// A usable pulled schema path wins; else the local project's usable one.
store::ProjectInput pulled_project(const PulledRecord& record, const std::string& id, const std::string& workspace_id,
                                   const std::optional<store::ProjectRecord>& local);

// The engine ("mssql" is SQL Server, anything unknown PostgreSQL), host
// "localhost", port 5432 and time-out 30 unless non-negative integers (cut to
// 16 and 32 bits), the TLS mode "require" or "verify" else the local row's
// (disable for a new one), the user name and SQL schema of the local row.
// No password, read-only flag, SSH or privacy settings: the store keeps the
// local ones. Callers pass over "sqlite" records.
db::ConnectionInput pulled_connection(const PulledRecord& record, const std::string& id,
                                      const std::string& project_id,
                                      const std::optional<store::ConnectionRecord>& local);

store::QueryFolder pulled_folder(const PulledRecord& record, const std::string& id, const std::string& connection_id,
                                 std::string_view now);
store::QueryFavorite pulled_favorite(const PulledRecord& record, const std::string& id,
                                     const std::string& connection_id, std::string_view now);
store::Dashboard pulled_dashboard(const PulledRecord& record, const std::string& id, const std::string& connection_id,
                                  std::string_view now);

}  // namespace quorvel::sync
