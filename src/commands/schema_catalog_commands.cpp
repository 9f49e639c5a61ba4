// The schema catalog cache commands: store and return a connection's
// "catalog.json" in the current profile. No connection is needed.

#include <optional>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "schema/catalog_file.hpp"

namespace quorvel::commands {
namespace {

// The profile folder is fixed when the call starts: a profile switch during
// the call does not move its file.
void save_schema_catalog(app::AppState& state, const schema::PersistedSchemaCatalog& catalog) {
  schema::write_schema_catalog_file(app::current_profile_dir(state), catalog);
}

std::optional<schema::PersistedSchemaCatalog> load_schema_catalog(app::AppState& state,
                                                                  const std::string& connection_id) {
  return schema::read_schema_catalog_file(app::current_profile_dir(state), connection_id);
}

}  // namespace

void register_schema_catalog_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("save_schema_catalog", &save_schema_catalog, state(),
                               named<schema::PersistedSchemaCatalog>("catalog")));
  table.add(app::async_command("load_schema_catalog", &load_schema_catalog, state(),
                               named<std::string>("connectionId")));
}

}  // namespace quorvel::commands
