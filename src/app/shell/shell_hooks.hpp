#pragma once
// What other areas add to the shell's life without the shell knowing them:
// work started once setup has handed the state over, holds on the main
// window's close, and steps when the program exits. src/main.cpp fills the
// record; every hook runs on the main thread and must not block.

#include <functional>
#include <vector>

#include "app/app_handle.hpp"

namespace quorvel::app::shell {

struct ShellHooks {
  // Run in order once setup has handed the state over, before the first
  // call; each makes a short check or spawns its work on the runtime and
  // returns at once.
  std::vector<std::function<void(const AppHandle&)>> startup{};
  // Run in order with the setup's background work, once the calls waiting
  // at start are answered: work those answers do not need and whose start
  // reads nothing they may change. Each sets a timer or spawns its work and
  // returns at once; a thread started before the first answer delays it on
  // a machine whose every core is busy.
  std::vector<std::function<void(const AppHandle&)>> after_first_calls{};
  // Asked in order when the main window is asked to close; the first that
  // answers true holds the close back and takes on ending the program
  // (AppHandle::destroy_main_window) when its work is done. None holding:
  // the window closes and the program exits.
  std::vector<std::function<bool(const AppHandle&)>> close_holds{};
  // Run in order once the shell's loop has ended (window gone or end of
  // input), before the shell waits for the tasks still running: each stops
  // or cancels its own background work.
  std::vector<std::function<void(const AppHandle&)>> exit{};
};

}  // namespace quorvel::app::shell
