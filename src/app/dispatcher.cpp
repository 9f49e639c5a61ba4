/*
 * Finds a call's command by name, runs it on the calling thread or hands it to the runtime, and
 * turns its result or exception into one answer. An asynchronous call passes through its admit
 * step, if it has one, before it is queued, so what that step registers exists while the call
 * waits. The task owns the payload and shares the entry and the admission, and it drops the
 * admission before it responds.
 */
#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "core/app_error.hpp"
#include "core/redact.hpp"
#include "core/json.hpp"
#include "core/json_text.hpp"
#include "core/runtime.hpp"

namespace quorvel::app {
namespace {

CallAnswer run_entry(const CommandEntry& entry, const Invocation& invocation) {
  try {
    return CallAnswer{.ok = true, .json = entry.run(invocation)};
  } catch (const core::AppError& error) {
    return CallAnswer{.ok = false, .json = core::json_string(core::app_error_to_string(error))};
  } catch (const CommandMessageError& error) {
    // Must stay ahead of the std::exception handler, which would also match this type and put its
    // text through redaction.
    return CallAnswer{.ok = false, .json = core::json_string(error.what())};
  } catch (const std::exception& error) {
    // Seams convert driver failures to AppError; anything else is a fault of
    // ours, still answered, and never with a secret in it.
    return CallAnswer{.ok = false, .json = core::json_string(core::redact_secrets(error.what()))};
  } catch (...) {
    return CallAnswer{.ok = false, .json = core::json_string("internal error in command " + entry.name)};
  }
}

}  // namespace

void CommandTable::add(CommandEntry entry) {
  // Copied first, because `entry` is moved from even when the name is taken, and the error message
  // still needs it.
  std::string name = entry.name;
  if (!entries_.emplace(name, std::make_shared<const CommandEntry>(std::move(entry))).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  auto found = entries_.find(std::string(name));
  return found == entries_.end() ? nullptr : found->second.get();
}

bool invoke_handler(const CommandTable& table, const AppHandle& app, IpcCall call) {
  auto found = table.entries_.find(call.command);
  if (found == table.entries_.end()) return false;
  // A share of its own keeps the entry, and the name that Invocation::command views, alive for the
  // queued task.
  std::shared_ptr<const CommandEntry> entry = found->second;
  if (entry->mode == CommandMode::kSync) {
    const Invocation invocation{.command = entry->name, .payload = call.payload.get(), .app = app};
    call.respond(run_entry(*entry, invocation));
    return true;
  }
  std::shared_ptr<void> admission;
  if (entry->admit) {
    admission = entry->admit(Invocation{.command = entry->name, .payload = call.payload.get(), .app = app});
  }
  auto task = [entry, app, call = std::move(call), admission = std::move(admission)]() mutable {
    // The temporary Invocation, with its own reference to the admission, is gone when this
    // statement ends, so the reset below can release it.
    CallAnswer answer = run_entry(
        *entry, Invocation{.command = entry->name, .payload = call.payload.get(), .app = app, .admission = admission});
    // Released before the answer, as a guard the handler held itself would
    // be: a cancel that comes after the answer is an early one again.
    admission.reset();
    call.respond(std::move(answer));
  };
  if (entry->lane == CommandLane::kSignals) {
    app.runtime().spawn_signal(std::move(task));
  } else {
    app.runtime().spawn(std::move(task));
  }
  return true;
}

CallAnswer command_not_found(std::string_view command) {
  return CallAnswer{.ok = false, .json = core::json_string(fmt::format("Command {} not found", command))};
}

}  // namespace quorvel::app
