/*
 * Drives commands through invoke_handler as the front end would, and checks the answer that comes
 * back. The fixture fills a CommandTable with small handlers; a call's JSON payload is turned into
 * handler arguments, the handler runs directly or on the runtime's workers, and the respond
 * callback delivers a CallAnswer. Commands that take AppState need manage_state first, which one
 * test leaves out on purpose. The tests on cancelling and concurrency hold workers inside a
 * handler and must release them before the fixture is torn down.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "core/app_error.hpp"
#include "app/command_args.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace quorvel::app {
namespace {

struct WorkspaceInput {
  std::optional<std::string> id{};
  std::string name{};
  std::optional<std::string> description{};
  bool pinned = false;
  std::optional<std::string> color{};
  std::optional<std::string> icon{};
};
// The parameter has no name because only its type matters, to pick this description for
// WorkspaceInput.
constexpr auto record_description(const WorkspaceInput*) {
  using W = WorkspaceInput;
  // The strings here appear in error messages, and the order is that of the array form: [null,"a"]
  // fills id and name, then fails with "invalid length 2, expected struct WorkspaceInput with 6
  // elements". Adding a field changes that number.
  return core::describe_record<W>("WorkspaceInput", core::field("id", &W::id), core::required("name", &W::name),
                                  core::field("description", &W::description), core::required("pinned", &W::pinned),
                                  core::field("color", &W::color), core::field("icon", &W::icon));
}

// Turns each event or channel message into one line of text, so tests can compare what was sent
// and in which order. The mutex is needed because asynchronous handlers send from worker threads.
class RecordingSink : public FrontEndSink {
 public:
  void emit_event(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex);
    lines.push_back("event " + std::string(name) + " " + std::string(payload));
  }
  void send_channel_message(std::uint32_t channel, std::string_view message) override {
    std::lock_guard lock(mutex);
    lines.push_back("channel " + std::to_string(channel) + " " + std::string(message));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A table shaped like the real commands' declarations; handlers record that
// they ran.
class DispatcherTest : public ::testing::Test {
 protected:
  // The args entries line up one to one with the handler's parameters, so the two lists must
  // change together. Only delete_project and trust_ssh_host count their runs.
  DispatcherTest() : context_(make_app_context(sink_)), app_(context_.get()) {
    table_.add(sync_command("ping", [] { return std::string("pong"); }));
    table_.add(sync_command(
        "delete_project", [this](AppHandle, AppState&, std::string) { ++handler_runs_; }, args::handle(),
        args::state(), args::named<std::string>("id")));
    // Arguments are read in this order and the first failure is the one reported: with host 1 and
    // port -1, the message names host. The 16-bit port type is what turns away 70000 and -1.
    table_.add(sync_command(
        "trust_ssh_host", [this](AppState&, std::string, std::uint16_t, std::string) { ++handler_runs_; },
        args::state(), args::named<std::string>("host"), args::named<std::uint16_t>("port"),
        args::named<std::string>("fingerprint")));
    table_.add(sync_command(
        "save_workspace", [](AppHandle, AppState&, WorkspaceInput input) { return input.name; }, args::handle(),
        args::state(), args::named<WorkspaceInput>("input")));
    // An optional argument takes both null and a missing key as empty, so {"connectionId":null}
    // yields "none/none".
    table_.add(sync_command(
        "get_query_history",
        [](AppState&, std::optional<std::string> id, std::optional<std::uint32_t> limit) {
          return std::string(id ? "id" : "none") + "/" + (limit ? std::to_string(*limit) : "none");
        },
        args::state(), args::named<std::optional<std::string>>("connectionId"),
        args::named<std::optional<std::uint32_t>>("limit")));
    // Sends one progress message before it returns, so a test can tell from the sink whether the
    // handler got as far as running. The channel is read from the key onEvent.
    table_.add(async_command(
        "execute_query",
        [](AppState&, std::string sql, Channel channel) {
          channel.send(R"({"type":"progress"})");
          return sql;
        },
        args::state(), args::named<std::string>("sql"), args::channel()));
    // An AppError thrown by a handler becomes a failed answer with the error's JSON, here
    // "CREDENTIAL_MISSING".
    table_.add(sync_command("get_user_profile", [](AppState&) -> std::string { throw core::AppError::credential_missing(); },
                            args::state()));
  }

  // The commands here never reach the store, so the state holds none.
  void manage_state() {
    app_.manage(std::make_unique<AppState>(AppState{.app = app_, .store = store::StoreHandle({}, nullptr)}));
  }

  // Sends one call; the future holds its answer.
  std::future<CallAnswer> send(const std::string& command, const std::string& payload) {
    // Shared with the callback, because send returns without waiting and the answer may arrive
    // long after this function has ended.
    auto answer = std::make_shared<std::promise<CallAnswer>>();
    std::future<CallAnswer> future = answer->get_future();
    IpcCall call{.command = command,
                 .payload = std::make_shared<const Json>(core::parse_json(payload)),
                 .respond = [answer](CallAnswer a) { answer->set_value(std::move(a)); }};
    EXPECT_TRUE(invoke_handler(table_, app_, std::move(call)));
    return future;
  }

  // Sends one call and waits for its one answer. `payload` null means a raw
  // byte payload.
  std::optional<CallAnswer> invoke(const std::string& command, const char* payload) {
    // Returns nullopt when the table declines the name; otherwise it blocks until the answer is
    // there and the runtime is idle.
    auto answer = std::make_shared<std::promise<CallAnswer>>();
    // Counts the answers. A second set_value on the promise would throw inside the dispatcher, so
    // only the first answer is stored and the rest merely raise the count.
    auto answered = std::make_shared<std::atomic<int>>(0);
    IpcCall call{.command = command,
                 .payload = payload ? std::make_shared<const Json>(core::parse_json(payload)) : nullptr,
                 .respond = [answer, answered](CallAnswer a) {
                   if (answered->fetch_add(1) == 0) answer->set_value(std::move(a));
                 }};
    if (!invoke_handler(table_, app_, std::move(call))) return std::nullopt;
    // Taking the future after the call loses nothing, since the promise keeps a value that was set
    // earlier.
    auto future = answer->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Waiting for the commands to end gives a late second answer time to be counted before the
    // check below.
    app_.runtime().wait_for_commands();
    EXPECT_EQ(answered->load(), 1) << "a call must be answered exactly once";
    return future.get();
  }

  // Members are built in this order and destroyed in reverse: the context takes the sink, so the
  // sink has to be made before it and outlive it.
  RecordingSink sink_;
  AppContextPtr context_;
  AppHandle app_;
  CommandTable table_;
  int handler_runs_ = 0;
};

TEST_F(DispatcherTest, AnswersEachCallWithTheExactResultOrMessage) {
  manage_state();
  struct Case {
    std::string command;
    const char* payload;
    bool ok;
    std::string json;
  };
  // Each expected message is itself a JSON string, hence the inner quotes. Limits are probed at
  // the edge: 4294967295 is the largest 32-bit value and passes, while 70000 is above 65535 and
  // fails. Unknown keys are ignored, but a repeated name is an error, so parsing must not merge
  // duplicates. A channel string of the wrong form has its own message, whereas a channel that is
  // no string gets the usual "invalid args" one.
  const std::vector<Case> cases = {
      {"ping", R"({"anything":[1,2]})", true, R"("pong")"},
      {"delete_project", "{}", false,
       R"("invalid args `id` for command `delete_project`: command delete_project missing required key id")"},
      {"delete_project", R"({"id":5})", false,
       R"("invalid args `id` for command `delete_project`: invalid type: integer `5`, expected a string")"},
      {"delete_project", nullptr, false,
       R"("invalid args `id` for command `delete_project`: command delete_project expected a value for key id but the IPC call used a bytes payload")"},
      {"trust_ssh_host", R"({"host":"h","port":70000,"fingerprint":"f"})", false,
       R"("invalid args `port` for command `trust_ssh_host`: invalid value: integer `70000`, expected u16")"},
      {"trust_ssh_host", R"({"host":"h","port":-1,"fingerprint":"f"})", false,
       R"("invalid args `port` for command `trust_ssh_host`: invalid value: integer `-1`, expected u16")"},
      {"trust_ssh_host", R"({"host":1,"port":-1})", false,
       R"("invalid args `host` for command `trust_ssh_host`: invalid type: integer `1`, expected a string")"},
      {"save_workspace", R"({"input":{"pinned":false}})", false,
       R"("invalid args `input` for command `save_workspace`: missing field `name`")"},
      {"save_workspace", R"({"input":{"name":"a","name":"b","pinned":false}})", false,
       R"("invalid args `input` for command `save_workspace`: duplicate field `name`")"},
      {"save_workspace", R"({"input":[null,"a"]})", false,
       R"("invalid args `input` for command `save_workspace`: invalid length 2, expected struct WorkspaceInput with 6 elements")"},
      {"save_workspace", R"({"input":{"name":"ws","pinned":true,"unknown":1},"extra":true})", true, R"("ws")"},
      {"get_query_history", R"({"connectionId":null})", true, R"("none/none")"},
      {"get_query_history", R"({"connectionId":"c","limit":4294967295})", true, R"("id/4294967295")"},
      {"execute_query", R"({"sql":"select 1","onEvent":"abc"})", false,
       R"("invalid channel value `abc`, expected a string in the `__CHANNEL__:ID` format")"},
      {"execute_query", R"({"sql":"select 1","onEvent":7})", false,
       R"("invalid args `onEvent` for command `execute_query`: invalid type: integer `7`, expected a string")"},
      {"execute_query", R"({"sql":"select 1","onEvent":"__CHANNEL__:42"})", true, R"("select 1")"},
      {"get_user_profile", "{}", false, R"("CREDENTIAL_MISSING")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + (c.payload ? c.payload : "<bytes>"));
    const auto answer = invoke(c.command, c.payload);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->json, c.json);
  }
  // The rows for the two counting commands all carry a bad argument, so a single run would show
  // here. Adding a successful row for either one changes the expected number.
  EXPECT_EQ(handler_runs_, 0) << "no handler runs when an argument fails";
  // Exactly one line: the two calls with a bad channel never reached the handler. No lock is taken
  // because invoke has waited for the runtime's commands.
  EXPECT_EQ(sink_.lines, std::vector<std::string>{R"(channel 42 {"type":"progress"})"});
}

// Every worker is held, so the cancellable calls wait in the queue. One is
// cancelled there, and the registry's clock then moves past the lifetime of
// an early cancel: registered when it came, the call is still found
// cancelled when a worker takes it; the other runs.
TEST_F(DispatcherTest, ACancelReachesACallWaitingForAWorkerLongerThanAnEarlyCancelIsKept) {
  manage_state();
  // Shared between the test and the held handlers; the mutex guards both the count and the flag.
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t entered = 0;
    bool released = false;
  };
  auto hold = std::make_shared<Hold>();
  table_.add(async_command("held_query", [hold] {
    std::unique_lock lock(hold->mutex);
    ++hold->entered;
    hold->changed.notify_all();
    // The wait gives up the mutex, which lets the other workers enter and raise the count while
    // this one is held.
    hold->changed.wait(lock, [&] { return hold->released; });
    return std::string("held");
  }));
  // The wrapper registers the requestId in query_requests while the call is being dispatched,
  // before a worker is free. The handler then receives that registration as its guard and reports
  // whether it was cancelled meanwhile.
  table_.add(args::registered_at_dispatch(
      async_command(
          "cancellable_query",
          [](const ai::RequestGuard& request) {
            return std::string(request.token().is_cancelled() ? "cancelled" : "ran");
          },
          args::admitted_request()),
      &AppState::query_requests, "requestId"));
  const auto release = [hold] {
    std::lock_guard lock(hold->mutex);
    hold->released = true;
    hold->changed.notify_all();
  };
  // A failed ASSERT leaves the test early, and the held workers would then wait for ever.
  // Releasing twice does no harm, since it only sets the flag again.
  struct ReleaseOnExit {
    std::function<void()> release;
    ~ReleaseOnExit() { release(); }
  } release_on_exit{release};

  std::vector<std::future<CallAnswer>> held;
  for (std::size_t i = 0; i < core::kMaxWorkerThreads; ++i) held.push_back(send("held_query", "{}"));
  {
    std::unique_lock lock(hold->mutex);
    // Every worker must be inside the handler before the next calls are sent; otherwise a free one
    // could take a call before its cancel arrives.
    ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return hold->entered == core::kMaxWorkerThreads; }));
  }
  std::future<CallAnswer> cancelled = send("cancellable_query", R"({"requestId":"r-1"})");
  std::future<CallAnswer> kept = send("cancellable_query", R"({"requestId":"r-2"})");
  ai::AiRequestRegistry& registry = *app_.try_app_state()->query_requests;
  // The time is passed in, so the lifetime can be exceeded without sleeping.
  const auto now = ai::AiRequestRegistry::Clock::now();
  registry.cancel_request("r-1", now);
  // Any cancel drops the early cancels older than their lifetime.
  registry.cancel_request("unrelated", now + ai::kEarlyCancelLifetime + std::chrono::seconds(1));
  release();

  EXPECT_EQ(cancelled.get().json, R"("cancelled")");
  EXPECT_EQ(kept.get().json, R"("ran")");
  for (std::future<CallAnswer>& answer : held) EXPECT_EQ(answer.get().json, R"("held")");
}

// Declining is the false result of invoke_handler; the text for the front end is built separately
// by command_not_found.
TEST_F(DispatcherTest, UnknownNamesAreDeclinedCaseSensitively) {
  EXPECT_FALSE(invoke("Ping", "{}").has_value());
  EXPECT_EQ(command_not_found("Ping").json, R"("Command Ping not found")");
}

TEST_F(DispatcherTest, StateNotManagedYet) {
  // The payload is valid, so the absent state is the only thing that can fail.
  const auto answer = invoke("delete_project", R"({"id":"x"})");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->json,
            R"("state not managed for field `state` on command `delete_project`. You must call `.manage()` before using this command")");
  // An asynchronous command is still taken; its task answers.
  const auto async_answer = invoke("execute_query", R"({"sql":"x","onEvent":"__CHANNEL__:1"})");
  ASSERT_TRUE(async_answer.has_value());
  EXPECT_FALSE(async_answer->ok);
}

TEST_F(DispatcherTest, RunsAsynchronousCallsConcurrently) {
  manage_state();
  // The held call stays inside its handler until the test releases it, so
  // every other answer that arrives meanwhile ran beside it. Calls run one at
  // a time would leave those answers waiting and fail the bounded waits.
  struct Hold {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  auto hold = std::make_shared<Hold>();
  table_.add(async_command("held_query", [hold] {
    hold->entered.set_value();
    hold->released.wait();
    return std::string("held");
  }));
  // However the test ends, the held handler is let go before the fixture's
  // runtime is torn down.
  std::once_flag released_once;
  // The test and the guard below both call this; call_once is needed because a second set_value
  // would throw.
  const auto release = [&] { std::call_once(released_once, [&] { hold->release.set_value(); }); };
  struct ReleaseOnExit {
    std::function<void()> release;
    ~ReleaseOnExit() { release(); }
  } release_on_exit{release};

  std::future<CallAnswer> held = send("held_query", "{}");
  ASSERT_EQ(hold->entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::vector<std::future<CallAnswer>> answers;
  for (int i = 0; i < 20; ++i) {
    // The raw strings join around the number: for i = 0 the payload is
    // {"sql":"q0","onEvent":"__CHANNEL__:1"}. The handler echoes the SQL, so each answer can be
    // matched to its own call.
    answers.push_back(send("execute_query", R"({"sql":"q)" + std::to_string(i) + R"(","onEvent":"__CHANNEL__:1"})"));
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "call " << i << " waited for the held call";
    EXPECT_EQ(answers[i].get().json, "\"q" + std::to_string(i) + "\"");
  }
  // A wait of zero only asks for the status: the first call is still unfinished after the twenty
  // answers, which proves that they overlapped.
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  release();
  ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(held.get().json, R"("held")");
}

TEST(CommandTable, RefusesADuplicateName) {
  CommandTable table;
  table.add(sync_command("ping", [] { return 1; }));
  // A repeated name is refused when it is added, so it can neither replace the first command nor
  // be hidden behind it.
  EXPECT_THROW(table.add(sync_command("ping", [] { return 2; })), std::logic_error);
}

}  // namespace
}  // namespace quorvel::app
