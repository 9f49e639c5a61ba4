// Process entry: the one switch `--mcp-bridge`, otherwise the shell.

#include <malloc.h>

#include <string>
#include <vector>

#include "app/shell/shell.hpp"
#include "commands/command_table.hpp"
#include "mcp/bridge.hpp"
#include "mcp/manager.hpp"
#include "sync/lifecycle.hpp"

int main(int argc, char** argv) {
  // Free memory at the top of a heap is kept for reuse up to 8 MiB instead
  // of glibc's 128 KiB. A network read frees and allocates a driver's result
  // of a few hundred kilobytes per fetch; with the default, every free gave
  // the pages back (madvise, which in a multi-threaded process interrupts
  // every core running one of its threads to flush their TLBs) and the next
  // result faulted them in again: a quarter to a half of a PostgreSQL
  // export's time on a loaded machine. Setting the trim threshold stops
  // glibc from moving its mmap threshold, so that is set too: blocks up to
  // 4 MiB come from the heap, larger ones are still mapped on their own.
  mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--mcp-bridge") return quorvel::mcp::run_mcp_bridge();
  }
  // The areas above the shell that take part in its life; the shell knows
  // none of them.
  const quorvel::app::shell::ShellHooks hooks{
      .startup = {quorvel::mcp::start_mcp_server_at_launch},
      .after_first_calls = {quorvel::sync::startup_sync_task},
      .close_holds = {quorvel::sync::hold_close_for_exit_flush},
      .exit = {quorvel::mcp::stop_mcp_server_at_exit_hook, quorvel::sync::end_sync_at_exit},
  };
  return quorvel::app::shell::run_shell(args, quorvel::commands::build_command_table(), hooks);
}
