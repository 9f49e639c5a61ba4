#pragma once
// The IPC command dispatcher: matches a call's command name in the command
// table, reads the declared arguments in order, runs the handler (on the
// calling thread for synchronous commands, as a task for asynchronous ones)
// and answers the call exactly once.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/app_handle.hpp"

namespace quorvel::app {

using Json = nlohmann::ordered_json;

// The one answer of a call: the result's JSON text, or the rejection value
// (a JSON string).
struct CallAnswer {
  bool ok = false;
  std::string json{};
};

struct IpcCall {
  std::string command{};
  // The arguments object; null for a raw byte payload.
  std::shared_ptr<const Json> payload{};
  // Called exactly once, from any thread.
  std::function<void(CallAnswer)> respond{};
};

enum class CommandMode { kSync, kAsync };

// Where an asynchronous command runs: on the worker pool, where calls beyond
// its threads wait in order; or, for the commands that only signal other
// calls (cancels), on the runtime's signal threads, so that they never wait
// behind the very calls they are meant to stop.
enum class CommandLane { kWorkers, kSignals };

// What a handler's argument readers see.
struct Invocation {
  std::string_view command{};
  const Json* payload = nullptr;  // null for a raw byte payload
  AppHandle app;
  // What the command's admit step returned when the call came; null
  // without one.
  std::shared_ptr<void> admission{};
};

struct CommandEntry {
  std::string name{};
  CommandMode mode = CommandMode::kSync;
  // Reads the arguments, runs the handler and returns the result as JSON
  // text. Throws ArgumentError, CommandMessageError or AppError.
  std::function<std::string(const Invocation&)> run{};
  CommandLane lane = CommandLane::kWorkers;
  // For asynchronous commands: run on the dispatching thread before the call
  // is queued; what it returns is held until the call's answer is ready and
  // seen by the handler as Invocation::admission. It lets a cancel find a
  // call that still waits for a worker (see args::registered_at_dispatch).
  // Must not throw.
  std::function<std::shared_ptr<void>(const Invocation&)> admit{};
};

// A failure that reaches the front end with its text unchanged: argument
// reading and the commands that fail with a ready message.
class CommandMessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An argument that could not be read; its text is the dispatcher's message.
class ArgumentError : public CommandMessageError {
 public:
  using CommandMessageError::CommandMessageError;
};

class CommandTable {
 public:
  // Adds a command. Throws std::logic_error when the name is taken.
  void add(CommandEntry entry);
  // The entry named exactly `name` (case matters), or null.
  const CommandEntry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::shared_ptr<const CommandEntry>> entries_;
  friend bool invoke_handler(const CommandTable&, const AppHandle&, IpcCall);
};

// Takes `call`: returns false (and leaves the call unanswered) when no
// command has its name; otherwise answers it, now or from the command's task.
bool invoke_handler(const CommandTable& table, const AppHandle& app, IpcCall call);

// The answer the shell gives a declined call: "Command {} not found".
CallAnswer command_not_found(std::string_view command);

}  // namespace quorvel::app
