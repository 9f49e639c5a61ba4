#pragma once
// The handle to the running application that commands, tasks and the shell
// pass around: it reaches the front end (events, channel messages), the
// runtime, the main window stand-in and the one managed AppState.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvel::core {
class Runtime;
}

namespace quorvel::app {

struct AppState;

// Where events and channel messages go: the shell's transport.
class FrontEndSink {
 public:
  virtual ~FrontEndSink() = default;
  // `payload_json` is compact JSON text.
  virtual void emit_event(std::string_view name, std::string_view payload_json) = 0;
  virtual void send_channel_message(std::uint32_t channel, std::string_view message_json) = 0;
};

// The way out to the front end for work that may outlive the shell, such as
// a thread that still sends channel messages after its command answered:
// once the shell has ended, its sends are dropped. Thread-safe.
class FrontEndGate {
 public:
  explicit FrontEndGate(FrontEndSink& sink) : sink_(&sink) {}
  // False when the shell has ended and nothing was sent.
  bool send_channel_message(std::uint32_t channel, std::string_view message_json);
  // Waits for a send in progress; every later send is dropped.
  void close();

 private:
  std::mutex mutex_;  // guards sink_, and is held through each send
  FrontEndSink* sink_;
};

// The headless stand-in of the main window: what has been asked of it.
struct MainWindowState {
  bool exists = true;
  bool visible = true;
  bool minimized = false;
  bool focused = false;
};

// Everything the handle reaches; owned by the shell for the whole run.
struct AppContext;

// Cheap to copy; valid while the shell runs.
class AppHandle {
 public:
  explicit AppHandle(AppContext* context) : context_(context) {}

  void emit_event(std::string_view name, std::string_view payload_json) const;
  void send_channel_message(std::uint32_t channel, std::string_view message_json) const;
  core::Runtime& runtime() const;
  // Shared with whoever must be able to send after the shell has gone.
  std::shared_ptr<FrontEndGate> front_end_gate() const;

  // The managed state, or null before setup has handed it over. Thread-safe.
  AppState* try_app_state() const;
  // Hands `state` to the application; a second call keeps the first state
  // and releases the new one.
  void manage(std::unique_ptr<AppState> state) const;

  // Main window requests; each returns false when there is no window.
  bool unminimize_window() const;
  bool show_window() const;
  bool focus_window() const;
  MainWindowState main_window() const;
  // Destroys the main window, which ends the shell's loop as the last window
  // going does; false when there is no window any more. Thread-safe.
  bool destroy_main_window() const;
  // Asks the shell to end its loop and exit with status 0. Thread-safe.
  void exit_app() const;
  // The shell says how its loop is ended; called once before setup.
  void set_exit_request(std::function<void()> request_exit) const;

 private:
  AppContext* context_;
};

struct AppContextDeleter {
  void operator()(AppContext* context) const;
};
using AppContextPtr = std::unique_ptr<AppContext, AppContextDeleter>;

// Builds the context the handle reaches. The sink must outlive the context.
AppContextPtr make_app_context(FrontEndSink& sink);

}  // namespace quorvel::app
