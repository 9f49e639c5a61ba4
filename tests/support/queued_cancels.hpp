#pragma once
// A burst of queued `execute_query` calls with cancels of some of them, over
// the real binary: the connection's sessions are first held by gate calls,
// so that every call of the burst is still waiting when the cancels arrive,
// and released by cancelling the gates once every cancel was answered.

#include <map>
#include <string>
#include <vector>

#include "support/quorvel_process.hpp"

namespace quorvel::testing {

struct QueuedCancelBurst {
  std::string connection_id{};
  std::string gate_sql{};  // runs far longer than the test
  int gates = 1;           // how many calls it takes to hold every session
  std::string call_sql{};
  int calls = 300;
  int first_cancelled = 40;  // cancelled calls, numbered from 1
  int last_cancelled = 160;
};

// The numbers of the burst's calls by what they answered: "ok", else the
// error text. Throws std::runtime_error when an answer does not come.
using CallsByAnswer = std::map<std::string, std::vector<int>>;
CallsByAnswer run_queued_cancel_burst(QuorvelProcess& app, const QueuedCancelBurst& burst);

// What the burst answers when every cancel lands: the cancelled calls
// "Query error: Query cancelled", the others "ok".
CallsByAnswer every_cancel_landed(const QueuedCancelBurst& burst);

}  // namespace quorvel::testing
