/*
 * Holds the context that handles point to and carries out their calls on it. Messages sent through
 * a handle go straight to the sink, while those sent through the gate are dropped once it is
 * closed. The managed state and the window record each have their own mutex, and neither is held
 * while the exit callback runs. At the end the deleter stops synchronisation, waits for commands,
 * closes the gate and only then frees the context.
 */
#include "app/app_handle.hpp"

#include "app/app_state.hpp"
#include "core/runtime.hpp"

namespace quorvel::app {

struct AppContext {
  explicit AppContext(FrontEndSink& front_end) : sink(front_end), gate(std::make_shared<FrontEndGate>(front_end)) {}
  FrontEndSink& sink;
  std::shared_ptr<FrontEndGate> gate;
  core::Runtime runtime;
  std::mutex state_mutex;  // guards state
  std::unique_ptr<AppState> state;
  std::mutex window_mutex;  // guards window and request_exit
  MainWindowState window;
  std::function<void()> request_exit;
};

void AppContextDeleter::operator()(AppContext* context) const {
  // Background work ends before the state it uses goes: no synchronisation
  // starts or goes on, and the tasks still running finish first.
  if (context->state) context->state->sync->close();
  // Has to come before the delete: members are destroyed in reverse order, so `state` would go
  // before `runtime`, under tasks that still use the raw pointer try_app_state gave them.
  context->runtime.wait_for_commands();
  // The sink dies with the shell; whatever still holds the gate must not
  // reach it afterwards.
  context->gate->close();
  delete context;
}

// The sink must not call back into this gate during the send: the mutex is held and is not
// recursive.
bool FrontEndGate::send_channel_message(std::uint32_t channel, std::string_view message_json) {
  std::lock_guard lock(mutex_);
  if (sink_ == nullptr) return false;
  sink_->send_channel_message(channel, message_json);
  return true;
}

void FrontEndGate::close() {
  std::lock_guard lock(mutex_);
  sink_ = nullptr;
}

AppContextPtr make_app_context(FrontEndSink& sink) { return AppContextPtr(new AppContext(sink)); }

void AppHandle::emit_event(std::string_view name, std::string_view payload_json) const {
  context_->sink.emit_event(name, payload_json);
}

void AppHandle::send_channel_message(std::uint32_t channel, std::string_view message_json) const {
  context_->sink.send_channel_message(channel, message_json);
}

core::Runtime& AppHandle::runtime() const { return context_->runtime; }

std::shared_ptr<FrontEndGate> AppHandle::front_end_gate() const { return context_->gate; }

// The pointer is used after the lock is gone, which works because manage() never replaces a state
// once set.
AppState* AppHandle::try_app_state() const {
  std::lock_guard lock(context_->state_mutex);
  return context_->state.get();
}

void AppHandle::manage(std::unique_ptr<AppState> state) const {
  std::lock_guard lock(context_->state_mutex);
  if (!context_->state) context_->state = std::move(state);
}

bool AppHandle::unminimize_window() const {
  std::lock_guard lock(context_->window_mutex);
  if (!context_->window.exists) return false;
  context_->window.minimized = false;
  return true;
}

bool AppHandle::show_window() const {
  std::lock_guard lock(context_->window_mutex);
  if (!context_->window.exists) return false;
  context_->window.visible = true;
  return true;
}

bool AppHandle::focus_window() const {
  std::lock_guard lock(context_->window_mutex);
  if (!context_->window.exists) return false;
  context_->window.focused = true;
  return true;
}

MainWindowState AppHandle::main_window() const {
  std::lock_guard lock(context_->window_mutex);
  return context_->window;
}

bool AppHandle::destroy_main_window() const {
  std::function<void()> request_exit;
  {
    std::lock_guard lock(context_->window_mutex);
    if (!context_->window.exists) return false;
    context_->window = MainWindowState{.exists = false, .visible = false};
    // Copied out so that it runs after the lock is released: a callback that asks for
    // main_window() would otherwise block on the same mutex.
    request_exit = context_->request_exit;
  }
  if (request_exit) request_exit();
  return true;
}

// Leaves the window record as it is, and does nothing until set_exit_request has supplied a
// callback.
void AppHandle::exit_app() const {
  std::function<void()> request_exit;
  {
    std::lock_guard lock(context_->window_mutex);
    request_exit = context_->request_exit;
  }
  if (request_exit) request_exit();
}

void AppHandle::set_exit_request(std::function<void()> request_exit) const {
  std::lock_guard lock(context_->window_mutex);
  context_->request_exit = std::move(request_exit);
}

}  // namespace quorvel::app
