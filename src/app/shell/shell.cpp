#include "app/shell/shell.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "app/shell/deep_link.hpp"
#include "app/shell/line_writer.hpp"
#include "app/shell/main_loop.hpp"
#include "app/shell/single_instance.hpp"
#include "app/shell/transport_message.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/detached_process.hpp"
#include "platform/known_folders.hpp"

namespace quorvel::app::shell {
namespace {

constexpr const char* kInstanceSocketName = ".instance.sock";

// Start-up stops: the message and the error on standard error, status 1.
int fail_start(std::string_view message, std::string_view error) {
  core::log_line("startup", std::string(message) + ": " + std::string(error));
  return 1;
}

// A later launch: its deep link, then the main window raised.
void single_instance_callback(const AppHandle& app, DeepLinkState& deep_links, const LaunchRequest& launch) {
  deliver_deep_link_arguments(app, deep_links, launch.args);
  app.unminimize_window();
  app.show_window();
  app.focus_window();
}

// Calls of the shell's own facilities ("plugin:..."), which never reach the
// dispatcher. Headless, only the deep-link facility has something to say.
CallAnswer answer_plugin_call(std::string_view command, const DeepLinkState& deep_links) {
  if (command == "plugin:deep-link|get_current") {
    const std::vector<std::string> current = deep_links.current();
    return CallAnswer{.ok = true, .json = current.empty() ? "null" : core::to_json_text(current)};
  }
  return CallAnswer{.ok = false, .json = core::json_string(fmt::format("{} is not available in the headless shell", command))};
}

// The main window's close request: held when a hook takes it on, else the
// window goes and, being the last one, the application exits.
void handle_close_request(const ShellHooks& hooks, const AppHandle& app) {
  for (const auto& hold : hooks.close_holds) {
    if (hold(app)) return;
  }
  app.destroy_main_window();
}

void handle_line(const CommandTable& table, const ShellHooks& hooks, const AppHandle& app,
                 const DeepLinkState& deep_links, LineWriter& out, std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  IncomingMessage message = parse_incoming_line(line);
  if (auto* invalid = std::get_if<InvalidLine>(&message)) {
    out.write_answer(invalid->id_json, false, core::json_string(invalid->error));
    return;
  }
  if (auto* window = std::get_if<WindowRequest>(&message)) {
    if (window->request == "close-requested") handle_close_request(hooks, app);
    return;
  }
  auto& incoming = std::get<IncomingCall>(message);
  std::string id_json = incoming.id_json;
  if (incoming.command.starts_with("plugin:")) {
    const CallAnswer answer = answer_plugin_call(incoming.command, deep_links);
    out.write_answer(id_json, answer.ok, answer.json);
    return;
  }
  IpcCall call{.command = incoming.command,
               .payload = std::move(incoming.payload),
               .respond = [&out, id_json](CallAnswer answer) { out.write_answer(id_json, answer.ok, answer.json); }};
  const std::string command = call.command;
  if (!invoke_handler(table, app, std::move(call))) {
    const CallAnswer declined = command_not_found(command);
    out.write_answer(id_json, declined.ok, declined.json);
  }
}

// For a shell started detached, which no one writes to: SIGTERM and SIGINT
// become readable on the returned signalfd (blocked in every thread, so
// this comes before any thread starts), so that each ends the loop like a
// close and the exit hooks run. -1 otherwise, signals keeping their default.
int detached_stop_signals() {
  if (!platform::started_detached()) return -1;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  return ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int run_shell(const std::vector<std::string>& args, const CommandTable& table, const ShellHooks& hooks) {
  const int stop_signals = detached_stop_signals();
  std::filesystem::path data_dir;
  try {
    data_dir = platform::app_data_dir();
  } catch (const std::exception& error) {
    return fail_start("Failed to resolve app data dir", error.what());
  }
  std::error_code create_error;
  std::filesystem::create_directories(data_dir, create_error);
  if (create_error) return fail_start("Failed to create app data dir", create_error.message());
  ::chmod(data_dir.c_str(), 0700);

  const std::filesystem::path socket_path = data_dir / kInstanceSocketName;
  std::error_code cwd_error;
  const LaunchRequest launch{.args = args, .working_dir = std::filesystem::current_path(cwd_error).string()};
  if (SingleInstance::forward_to_running(socket_path, launch)) return 0;

  LineWriter out(STDOUT_FILENO);
  AppContextPtr context = make_app_context(out);
  const AppHandle app(context.get());
  MainLoop loop(STDIN_FILENO);
  if (stop_signals >= 0) loop.outlive_input(stop_signals);
  DeepLinkState deep_links;
  app.set_exit_request([&loop] { loop.quit(); });

  auto instance = SingleInstance::listen(socket_path, [&loop, &deep_links, app](LaunchRequest later) {
    loop.post([app, &deep_links, later = std::move(later)] { single_instance_callback(app, deep_links, later); });
  });

  std::function<void()> setup_background;
  try {
    setup_background = setup_app(app, data_dir);
  } catch (const std::exception& error) {
    return fail_start("setup failed", error.what());
  }
  // The hooks run before any call, as what they start (the MCP endpoint)
  // reads the settings the first calls may change.
  for (const auto& start : hooks.startup) start(app);
  // The rest only starts threads; the calls waiting at start are answered
  // first.
  loop.after_waiting_input([&hooks, app, instance = instance.get(), setup_background = std::move(setup_background)] {
    if (instance != nullptr) instance->accept_launches();
    for (const auto& start : hooks.after_first_calls) start(app);
    setup_background();
  });

  loop.run([&](std::string_view line) {
    handle_line(table, hooks, app, deep_links, out, line);
    return true;
  });

  for (const auto& stop : hooks.exit) stop(app);
  // Calls already taken still get their one answer before the process ends.
  app.runtime().wait_for_commands();
  app.set_exit_request({});
  instance.reset();
  if (stop_signals >= 0) ::close(stop_signals);
  return 0;
}

}  // namespace quorvel::app::shell
