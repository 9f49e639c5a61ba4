/*
 * Checks cancelling of queued calls in a fixed order: gates occupy the sessions, the burst queues
 * behind them, the cancels are answered, and only then are the gates cancelled. The answers are
 * grouped by text, in the same shape as the expected grouping, so a test can compare the two maps
 * directly.
 */
#include "support/queued_cancels.hpp"

#include <chrono>

namespace quorvel::testing {
namespace {

// Long enough for the whole burst on a loaded machine; a bound, not a
// measure: nothing here waits once its answer has come.
constexpr std::chrono::minutes kBurstWait{3};
// The gates have a channel of their own, since the burst's calls use channel 1 and their messages
// must not count as a started gate.
constexpr int kGateChannel = 7;

// Only the SQL is escaped, by dumping it as JSON; the connection and request ids go in as they are
// and must hold no quotes or backslashes.
std::string execute_args(const QueuedCancelBurst& burst, const std::string& sql, const std::string& request_id,
                         int channel) {
  return R"({"connectionId":")" + burst.connection_id + R"(","sql":)" + core::Json(sql).dump() +
         R"(,"requestId":")" + request_id + R"(","timeoutSecs":300,"skipHistory":true,"onEvent":"__CHANNEL__:)" +
         std::to_string(channel) + R"("})";
}

std::string call_request_id(int number) { return "queued-" + std::to_string(number); }

}  // namespace

CallsByAnswer run_queued_cancel_burst(QuorvelProcess& app, const QueuedCancelBurst& burst) {
  std::vector<int> gate_ids;
  for (int gate = 0; gate < burst.gates; ++gate) {
    gate_ids.push_back(
        app.send_call("execute_query", execute_args(burst, burst.gate_sql, "gate-" + std::to_string(gate), kGateChannel)));
  }
  // A gate's progress message comes once it holds its session.
  for (int gate = 0; gate < burst.gates; ++gate) {
    if (!app.next_channel_message(kGateChannel, kBurstWait)) throw std::runtime_error("a gate call never started");
  }

  std::vector<std::pair<std::string, std::string>> calls;
  for (int number = 1; number <= burst.calls; ++number) {
    calls.emplace_back("execute_query", execute_args(burst, burst.call_sql, call_request_id(number), 1));
  }
  const std::vector<int> call_ids = app.send_calls(calls);

  std::vector<std::pair<std::string, std::string>> cancels;
  for (int number = burst.first_cancelled; number <= burst.last_cancelled; ++number) {
    cancels.emplace_back("cancel_query", R"({"requestId":")" + call_request_id(number) + R"("})");
  }
  // Waiting for every cancel before the gates go is what keeps the calls queued; released earlier,
  // a call could run before its cancel arrived.
  for (int cancel_id : app.send_calls(cancels)) app.answer(cancel_id, kBurstWait);

  for (int gate = 0; gate < burst.gates; ++gate) {
    app.send_call("cancel_query", R"({"requestId":"gate-)" + std::to_string(gate) + R"("})");
  }
  // Whether a gate ends in a result or an error does not matter, only that it has ended.
  for (int gate_id : gate_ids) app.answer(gate_id, kBurstWait);

  CallsByAnswer answers;
  for (std::size_t i = 0; i < call_ids.size(); ++i) {
    const CallAnswer answer = app.answer(call_ids[i], kBurstWait);
    // Index 0 is call 1, matching the request ids. Answers are collected in sending order, so each
    // list ascends.
    answers[answer.ok ? "ok" : answer.value.get<std::string>()].push_back(static_cast<int>(i) + 1);
  }
  return answers;
}

// With the defaults, calls 40 to 160 are cancelled (121) and the other 179 are "ok". An empty
// group gets no key, just as in the real answers.
CallsByAnswer every_cancel_landed(const QueuedCancelBurst& burst) {
  CallsByAnswer answers;
  for (int number = 1; number <= burst.calls; ++number) {
    const bool cancelled = number >= burst.first_cancelled && number <= burst.last_cancelled;
    answers[cancelled ? "Query error: Query cancelled" : "ok"].push_back(number);
  }
  return answers;
}

}  // namespace quorvel::testing
