/*
 * Runs commands inside the test process, without a child or pipes. The constructor builds an
 * application context over a recording front end and gives it a state with a freshly opened store.
 * A call is handed to the command table with a callback that fulfils a promise, and the test
 * thread waits on it, so asynchronous commands look synchronous. Channel messages may arrive from
 * other threads, hence the lock around the recorder's fields.
 */
#include "support/command_harness.hpp"

#include <gtest/gtest.h>

#include <future>

#include "commands/command_table.hpp"
#include "core/runtime.hpp"
#include "store/records.hpp"
#include "store/writes.hpp"

namespace quorvel::testing {

void RecordingFrontEnd::send_channel_message(std::uint32_t channel, std::string_view message) {
  std::lock_guard lock(mutex_);
  // Counted before the keep_ check, so count() also covers messages whose text is not kept.
  ++counts_[channel];
  if (keep_) sent_.emplace_back(channel, std::string(message));
}

std::size_t RecordingFrontEnd::count(std::uint32_t channel) {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(channel);
  return found == counts_.end() ? 0 : found->second;
}

void RecordingFrontEnd::keep_messages(bool keep) {
  std::lock_guard lock(mutex_);
  keep_ = keep;
}

std::vector<core::Json> RecordingFrontEnd::messages(std::uint32_t channel) {
  std::lock_guard lock(mutex_);
  std::vector<core::Json> found;
  for (const auto& [id, text] : sent_) {
    if (id == channel) found.push_back(core::parse_json(text));
  }
  return found;
}

// Each initializer uses an earlier member: the context refers to front_end_, and app_ wraps the
// context. The declaration order in the class has to keep this sequence.
CommandHarness::CommandHarness()
    : context_(app::make_app_context(front_end_)), app_(context_.get()), table_(commands::build_command_table()) {
  const auto profile = temp_.path() / "guest";
  app_.manage(std::make_unique<app::AppState>(
      app::AppState{.app = app_, .data_dir = temp_.path(), .store = store::StoreHandle(temp_.path(), store::open_store(profile))}));
}

CommandHarness::~CommandHarness() {
  // Commands still running may use a connection, so they must finish before the map is emptied.
  app_.runtime().wait_for_commands();
  // Connections close before the runtime they may use.
  std::lock_guard lock(state().connections->mutex);
  state().connections->map.clear();
}

CommandAnswer CommandHarness::call(std::string_view command, std::string_view args_json) {
  // Shared between this frame and the callback, so the promise lives as long as either needs it.
  auto answer = std::make_shared<std::promise<app::CallAnswer>>();
  app::IpcCall call{.command = std::string(command),
                    .payload = std::make_shared<const core::Json>(core::parse_json(args_json)),
                    .respond = [answer](app::CallAnswer a) { answer->set_value(std::move(a)); }};
  if (!app::invoke_handler(table_, app_, std::move(call))) {
    ADD_FAILURE() << "no command " << command;
    // The default answer has ok false and a null value, so after an unknown command ok() adds a
    // second failure.
    return {};
  }
  const app::CallAnswer result = answer->get_future().get();
  return CommandAnswer{.ok = result.ok, .value = core::parse_json(result.json)};
}

core::Json CommandHarness::ok(std::string_view command, std::string_view args_json) {
  CommandAnswer answer = call(command, args_json);
  EXPECT_TRUE(answer.ok) << command << " failed: " << answer.value.dump();
  return answer.value;
}

std::string CommandHarness::err(std::string_view command, std::string_view args_json) {
  CommandAnswer answer = call(command, args_json);
  EXPECT_FALSE(answer.ok) << command << " succeeded: " << answer.value.dump();
  return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
}

void CommandHarness::open_connection(db::ConnectionInput input, const std::string& password) {
  store::LocalStore& store = *state().store.current();
  // The rows are made from the top down because each needs the id of its parent; any project_id
  // the caller set is overwritten.
  const store::WorkspaceRecord workspace = store::store_upsert_workspace(store, store::WorkspaceInput{.name = "W"});
  input.project_id =
      store::store_upsert_project(store, store::ProjectInput{.workspace_id = workspace.id, .name = "P"}).id;
  const store::ConnectionRecord record = store::store_upsert_connection(store, input);
  auto live = std::make_shared<db::LiveConnection>();
  // Connecting happens before the lock is taken, so a slow server does not hold up other users of
  // the map.
  live->provider = db::engine_connect(store::connection_target(record), password, app_.runtime());
  // Taken from the saved record, not the input, whose optional fields may be unset.
  live->read_only = record.read_only;
  live->schema = record.schema;
  std::lock_guard lock(state().connections->mutex);
  db::insert_live_connection(state().connections->map, record.id, live);
}

}  // namespace quorvel::testing
