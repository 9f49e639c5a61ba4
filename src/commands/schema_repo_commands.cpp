// The schema repository commands: preparing, locating, resetting, reporting
// and loading a project's repository, the baseline, the version list and its
// names, and storing a live capture as the repository's snapshot.

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "commands/schema_command_support.hpp"
#include "schema/published_versions.hpp"
#include "schema/repo_files.hpp"
#include "schema/repo_maintenance.hpp"

namespace quorvel::commands {
namespace {

// Needs neither application state nor a connection: the path alone picks the repository. The
// baseline command makes the same call itself, so this one need not run before it.
void init_schema_repo(const std::string& project_path) { schema::ensure_schema_repo(project_path); }

std::string ensure_connection_schema_repo_cmd(app::AppState& state, const std::string& connection_id) {
  // The caller gives no path: the current profile's store and the connection id are all this call
  // has for finding the repository.
  return schema::ensure_connection_schema_repo(*state.store.current(), connection_id);
}

schema::PublishResult establish_base_snapshot_cmd(app::AppState& state, const std::string& connection_id,
                                                  const std::string& project_path) {
  // Resolving comes first, so if it throws, the command ends before anything is prepared under
  // project_path.
  const SchemaConnection connection = resolve_schema_connection(state, connection_id);
  schema::ensure_schema_repo(project_path);
  // The live schema is read in full before the lock set is handed over below, so the server read
  // happens outside those locks. If the capture throws, the repository prepared above stays,
  // without a new baseline.
  const schema::SchemaSnapshot live = capture_connection_schema(connection);
  return schema::establish_baseline(*state.schema_repo_locks, project_path, live, "user");
}

std::vector<schema::PublishedVersionSummary> list_published_versions_cmd(const std::string& project_path) {
  return schema::list_published_versions(project_path);
}

std::string export_schema_snapshot(app::AppState& state, const std::string& connection_id,
                                   const std::string& project_path) {
  const SchemaConnection connection = resolve_schema_connection(state, connection_id);
  // The capture is complete before the write is called, so a failed capture leaves the snapshot
  // file on disk as it was.
  const schema::SchemaSnapshot live = capture_connection_schema(connection);
  return schema::write_schema_snapshot_file(project_path, live);
}

void reset_schema_repo_cmd(app::AppState& state, const std::string& project_path) {
  // Gets the same lock set as the baseline and rename commands, which is what lets changes to one
  // repository wait for each other.
  schema::reset_schema_repo(*state.schema_repo_locks, project_path);
}

schema::SchemaRepoStatus get_schema_repo_status_cmd(const std::string& project_path) {
  return schema::schema_repo_status(project_path);
}

schema::SchemaSnapshot load_schema_snapshot(const std::string& project_path) {
  // The answer is the snapshot as last stored, so it can lag behind the live schema; no connection
  // is needed.
  return schema::read_schema_snapshot_file(schema::open_schema_repo_paths(project_path).snapshot);
}

void rename_published_version_cmd(app::AppHandle app, app::AppState& state,
                                  const schema::RenamePublishedVersionRequest& request) {
  // A rename that throws skips the line below, so the owners are marked dirty only after the
  // rename call has succeeded.
  schema::rename_published_version(*state.schema_repo_locks, request.project_path, request.version, request.name);
  mark_schema_repo_owners_dirty(app, state, request.project_path);
}

}  // namespace

void register_schema_repo_commands(app::CommandTable& table) {
  using namespace app::args;
  // The descriptors after a function pointer must follow its parameters in order and type: state()
  // stands for the AppState, handle() for the AppHandle, and named() takes an argument under a key
  // that callers must match exactly.
  table.add(app::async_command("init_schema_repo", &init_schema_repo, named<std::string>("projectPath")));
  table.add(app::async_command("ensure_connection_schema_repo_cmd", &ensure_connection_schema_repo_cmd, state(),
                               named<std::string>("connectionId")));
  table.add(app::async_command("establish_base_snapshot_cmd", &establish_base_snapshot_cmd, state(),
                               named<std::string>("connectionId"), named<std::string>("projectPath")));
  table.add(app::async_command("list_published_versions_cmd", &list_published_versions_cmd,
                               named<std::string>("projectPath")));
  table.add(app::async_command("export_schema_snapshot", &export_schema_snapshot, state(),
                               named<std::string>("connectionId"), named<std::string>("projectPath")));
  table.add(
      app::sync_command("reset_schema_repo_cmd", &reset_schema_repo_cmd, state(), named<std::string>("projectPath")));
  table.add(app::sync_command("get_schema_repo_status_cmd", &get_schema_repo_status_cmd,
                              named<std::string>("projectPath")));
  table.add(app::sync_command("load_schema_snapshot", &load_schema_snapshot, named<std::string>("projectPath")));
  table.add(app::sync_command("rename_published_version_cmd", &rename_published_version_cmd, handle(), state(),
                              named<schema::RenamePublishedVersionRequest>("request")));
}

}  // namespace quorvel::commands
