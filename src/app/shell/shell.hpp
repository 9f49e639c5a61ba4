#pragma once
// The headless shell in place of the desktop webview: it owns the main
// thread, carries IPC calls over standard input and output (one JSON object
// per line), keeps one instance per data folder and exits at end of input.

#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/shell/shell_hooks.hpp"

namespace quorvel::app::shell {

// Runs the shell until end of input or until the main window goes (a close
// request no hook holds, or a hook destroying it later), answering calls from
// `table` and running `hooks`; returns the exit status. `args` is the
// launch's argument list, program path first.
int run_shell(const std::vector<std::string>& args, const CommandTable& table, const ShellHooks& hooks = {});

}  // namespace quorvel::app::shell
