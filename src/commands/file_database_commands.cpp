// `create_file_database`: the output path in the profile's file-databases
// folder, then the whole build on the blocking pool while this task waits.

#include <exception>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "core/runtime.hpp"
#include "import_files/file_database.hpp"
#include "import_files/file_databases_dir.hpp"

namespace quorvel::commands {
namespace {

import_files::FileDatabaseResult create_file_database(app::AppState& state, const std::vector<std::string>& paths,
                                                      const std::string& name) {
  const std::filesystem::path folder = import_files::file_databases_dir(state.store.current()->dir());
  const std::filesystem::path output = folder / import_files::file_database_file_name(name);
  // The promise carries the build's error (or result) back to this thread.
  auto done = std::make_shared<std::promise<import_files::FileDatabaseResult>>();
  std::future<import_files::FileDatabaseResult> result = done->get_future();
  state.app.runtime().spawn_blocking([done, paths, output] {
    try {
      done->set_value(import_files::build_file_database(paths, output));
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  return result.get();
}

}  // namespace

void register_file_database_commands(app::CommandTable& table) {
  using namespace app::args;
  table.add(app::async_command("create_file_database", &create_file_database, state(),
                               named<std::vector<std::string>>("paths"), named<std::string>("name")));
}

}  // namespace quorvel::commands
