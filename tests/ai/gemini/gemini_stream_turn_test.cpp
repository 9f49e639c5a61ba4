/*
 * Runs whole Gemini streaming turns against a scripted HTTP server and checks how each one ends: a
 * full reply, an interrupted one or an error. The turn works on a thread of its own and waits on a
 * TurnClock, while run_turn(), on the test's thread, looks at each of those waits and lets it run
 * out, leaves it to the network or cancels the turn. The two threads meet in the clock, the event
 * channel and the list of diagnostic lines. The other tests check the default limits, the
 * repetition detector and the thinking-config writer directly, with no server or clock.
 */
#include "ai/gemini/gemini_stream_turn.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ai/gemini/gemini_context_cache.hpp"
#include "core/app_error.hpp"
#include "fakes/fake_http_server.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::ai {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using namespace std::chrono_literals;

// Time that moves only when the test moves it. It tells the test when the
// turn's own thread waits on it (a read window or a pause), so the test can
// let exactly that wait run out, and only once it knows the stream has
// nothing more to deliver. The watchdog's waits run out as time passes.
class TurnClock final : public core::SteadyClock {
 public:
  // One wait of the turn's thread. The sequence tells it from a later wait with the same deadline,
  // so a late run_out() can't end the wrong one.
  struct Wait {
    time_point deadline{};
    std::uint64_t sequence = 0;
  };

  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  // Returns when time reaches the deadline or a stop is requested. A wait of the turn's thread
  // stays published in turn_wait_ while it lasts; waits of other threads only block. The method is
  // const, hence the mutable members.
  void wait_until(time_point deadline, std::stop_token stop) const override {
    std::unique_lock lock(mutex_);
    const bool turn = std::this_thread::get_id() == turn_thread_;
    if (turn) turn_wait_ = Wait{.deadline = deadline, .sequence = ++waits_};
    // Wakes await_turn_wait(), which may already be blocked until this wait appears.
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    if (turn) turn_wait_.reset();
    // Wakes await_end_of(), which sleeps until turn_wait_ is empty or holds another sequence.
    changed_.notify_all();
  }

  // Has to be called before the turn's first wait. Until then no running thread matches the
  // default id, so the wait would go unpublished and the test would block in await_turn_wait().
  void set_turn_thread(std::thread::id id) {
    std::lock_guard lock(mutex_);
    turn_thread_ = id;
  }
  // Releases the test's loop for good: without it await_turn_wait() would go on waiting after the
  // turn's last wait.
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }

  // The turn's current wait; none once the turn has finished.
  std::optional<Wait> await_turn_wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ || turn_wait_; });
    return finished_ ? std::nullopt : turn_wait_;
  }
  // Blocks until the wait has ended by other means (a chunk, a cancel).
  void await_end_of(const Wait& wait) const {
    std::unique_lock lock(mutex_);
    // A different sequence counts as the end too, because the turn may have left this wait and
    // entered the next one before this thread woke.
    changed_.wait(lock, [&] { return finished_ || !turn_wait_ || turn_wait_->sequence != wait.sequence; });
  }
  // Moves time to the wait's deadline when it is still the turn's current
  // wait; says whether it did.
  bool run_out(const Wait& wait) {
    // The check and the move share one lock, so a chunk can't end the wait in between and have
    // time move under the next one.
    std::lock_guard lock(mutex_);
    if (!turn_wait_ || turn_wait_->sequence != wait.sequence) return false;
    // Keeps time from going backwards when the deadline has already passed.
    now_ = std::max(now_, wait.deadline);
    changed_.notify_all();
    return true;
  }

 private:
  mutable std::mutex mutex_;  // guards every member below
  mutable std::condition_variable_any changed_;
  time_point now_{};
  std::thread::id turn_thread_{};
  mutable std::optional<Wait> turn_wait_{};
  mutable std::uint64_t waits_ = 0;
  bool finished_ = false;
};

// Has to agree with the default model of turn_input() and with the "/v1beta" base given to the
// turn, or the request goes to a path that has no script.
constexpr const char* kStreamPath = "/v1beta/models/gemini-t:streamGenerateContent";

// The blank line is what completes a server-sent event, so each call gives one whole event.
std::string event(std::string_view json) { return "data: " + std::string(json) + "\r\n\r\n"; }

// The text goes into the JSON unescaped, so it must hold no quote, backslash or control character.
// An empty finish leaves the finishReason key out altogether. The prompt count of 11 is the number
// the replies' input_tokens are checked against.
std::string text_event(std::string_view text, std::string_view finish = "") {
  std::string json = R"({"candidates":[{"content":{"role":"model","parts":[{"text":")" + std::string(text) + R"("}]})";
  if (!finish.empty()) json += R"(,"finishReason":")" + std::string(finish) + '"';
  json += R"(}],"usageMetadata":{"promptTokenCount":11,"candidatesTokenCount":3}})";
  return event(json);
}

// After the pieces the stream neither ends nor breaks, so only time or a cancel can end the turn's
// read.
FakeHttpStep hanging_stream(std::vector<std::string> pieces) {
  FakeHttpStep step = FakeHttpStep::event_stream(std::move(pieces));
  step.hang = true;
  return step;
}

// Limits small enough that a few run-out waits reach them.
GeminiStreamLimits scaled_limits() {
  // With windows of one second, an empty stream stalls after three of them, text goes idle after
  // two and a JSON answer after five; that gives the elapsed_ms=3000 and elapsed_ms=5000 expected
  // below. Checking for repetition at every chunk lets a single event set it off. The attempts and
  // the retry pause keep their defaults.
  return GeminiStreamLimits{.read_window = 1000ms,
                            .idle_while_empty = 3s,
                            .idle_after_text = 2s,
                            .idle_after_text_json = 5s,
                            .repetition_check_chunks = 1};
}

// When the test lets the turn's read windows run out: never (pauses only),
// once the shown text is complete, or until the first retry; or the test
// cancels the turn.
enum class TimeFlow { kPausesOnly, kAfterShownText, kUntilFirstRetry, kCancelAfterShownText, kCancelInPause };

struct TurnOutcome {
  // Set when the turn returns; after an AppError it stays empty and error holds the text.
  std::optional<AiChatReply> reply{};
  std::string error{};
  std::string shown{};  // the answer deltas, joined
  std::vector<std::string> lines{};

  // Matches by prefix, so an expected line may leave out the details at its end, such as timings.
  bool has_line(std::string_view start) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
  }
};

GeminiStreamTurnInput turn_input(std::string model = "gemini-t", std::string system_prompt = "Be brief.") {
  return GeminiStreamTurnInput{.credential = ApiKeyCredential{"k-1"},
                               .model = std::move(model),
                               .system_prompt = std::move(system_prompt),
                               .messages = {AiMessage{.role = "user", .content = "hi"}},
                               .tool_choice = "auto"};
}

// Runs the turn on a thread of its own while this thread moves time as
// `flow` allows.
TurnOutcome run_turn(const ModelCallContext& context, const GeminiStreamTurnInput& input, TimeFlow flow,
                     std::string_view text_before_time = "") {
  TurnClock clock;
  auto events = std::make_shared<StreamEventChannel>();
  StreamDeltaSink sink{.session = context.pii, .events = events};
  // Guards outcome.lines, which the report callback fills while this thread counts the retry lines
  // in it.
  std::mutex lines_mutex;
  TurnOutcome outcome;
  GeminiStreamRun run{.clock = &clock,
                      .report =
                          [&](std::string_view line) {
                            std::lock_guard lock(lines_mutex);
                            outcome.lines.emplace_back(line);
                          },
                      .limits = scaled_limits()};
  // A zero timeout drains what the channel holds now without blocking the loop. Events other than
  // deltas are dropped.
  const auto take_shown = [&] {
    while (std::optional<AiStreamEvent> shown = events->receive_for(0ms)) {
      if (shown->kind == StreamEventKind::kDelta) outcome.shown += shown->text;
    }
  };
  const auto retry_lines = [&] {
    std::lock_guard lock(lines_mutex);
    return std::count_if(outcome.lines.begin(), outcome.lines.end(), [](const std::string& line) {
      return line.starts_with("gemini stream failed; retrying");
    });
  };

  // The thread uses the clock, the sink, the run and the outcome by reference, so all of them are
  // declared before it and outlive it.
  std::jthread turn([&] {
    clock.set_turn_thread(std::this_thread::get_id());
    try {
      outcome.reply = gemini_stream_turn(context, input, sink, run);
    } catch (const core::AppError& error) {
      outcome.error = ai_error_to_string(error);
    }
    // Reached after a reply and after an AppError alike, so the loop below ends in both cases.
    clock.finish();
  });

  // A wait that begins right after a retry line is that retry's pause.
  std::ptrdiff_t pauses = 0;
  // Traced for a read error and then success: windows before the retry line see 0 retries and 0
  // pauses and are left to the network. The line makes that 1 against 0, so the next wait is the
  // pause and is run out. Now pauses is 1 too, and the waits of the second attempt count as read
  // windows again.
  while (const std::optional<TurnClock::Wait> wait = clock.await_turn_wait()) {
    take_shown();
    const std::ptrdiff_t retries = retry_lines();
    // Has to be equal, not just non-empty: while part of the expected text is still on its way,
    // time stands still and no idle limit can be reached early.
    const bool text_complete = outcome.shown == text_before_time;
    if (retries > pauses && flow == TimeFlow::kCancelInPause) {
      // Time is not moved here, so the cancel itself has to end the pause.
      run.cancel.cancel();
      clock.await_end_of(*wait);
      continue;
    }
    if (retries > pauses) {
      if (clock.run_out(*wait)) ++pauses;
      continue;
    }
    // The expected text is in and the stream gives nothing more, so the cancel meets the turn in a
    // read window.
    if (flow == TimeFlow::kCancelAfterShownText && text_complete) {
      run.cancel.cancel();
      clock.await_end_of(*wait);
      continue;
    }
    // Under kUntilFirstRetry the windows stop running out once a retry line is written, so the
    // second attempt is not timed out like the first.
    const bool flows = (flow == TimeFlow::kAfterShownText && text_complete) ||
                       (flow == TimeFlow::kUntilFirstRetry && retries == 0);
    // A window that may not run out, or that ended before run_out() got to it, is waited for here;
    // otherwise the loop would spin on the same wait.
    if (!flows || !clock.run_out(*wait)) clock.await_end_of(*wait);
  }
  // Joined here and not left to the destructor: the turn's thread writes the outcome, which must
  // be settled before it is returned. The drain after it picks up deltas sent since the last wait.
  turn.join();
  take_shown();
  return outcome;
}

// The turns below run on scaled_limits(), so a changed default for the read window or an idle
// limit would show only here.
TEST(GeminiStreamLimits, DefaultsAreTheProductionLimits) {
  const GeminiStreamLimits limits;
  EXPECT_EQ(limits.attempts, 3u);
  EXPECT_EQ(limits.retry_pause_step, 350ms);
  EXPECT_EQ(limits.read_window, 2s);
  EXPECT_EQ(limits.idle_while_empty, 45s);
  EXPECT_EQ(limits.idle_after_text, 8s);
  EXPECT_EQ(limits.idle_after_text_json, 25s);
  EXPECT_EQ(limits.repetition_check_chunks, 8u);
  EXPECT_EQ(limits.error_body_chars, 400u);
  EXPECT_EQ(limits.capped_reply_chars, 300u);
  EXPECT_EQ(limits.watchdog.interval, 2s);
}

TEST(GeminiStreamTurn, EndsEachWayTheStreamCanGo) {
  // Four of these make 640 bytes, the shortest run of one letter that the detector reports; its
  // own test below shows that 639 is too short.
  const std::string block(160, 'r');
  struct Case {
    const char* name;
    std::vector<FakeHttpStep> steps;
    bool json_answer;
    TimeFlow flow;
    // What must have been shown before time moves or the cancel comes; it has no effect under the
    // other flows.
    std::string text_before_time;
    // Expected:
    std::size_t requests;
    std::string error;  // empty: a reply
    // This, the finish reason and the completion are compared only when error is empty; in the
    // error cases they are fillers.
    std::string content;
    std::optional<std::string> finish_reason;
    AiTurnCompletion completion;
    // Can differ from content after a retry: the first case shows "Hel" from the broken attempt
    // and then "Hello world", while the reply holds the second attempt alone.
    std::string shown;
    std::string line;  // a diagnostic line that must have been written
  };
  // A read error that comes when text has already been shown, and is still retried.
  FakeHttpStep broken = FakeHttpStep::event_stream({text_event("Hel")});
  broken.close_mid_body = true;
  // Sends no event at all, so the limit that applies is idle_while_empty.
  FakeHttpStep headers_only = hanging_stream({});

  // The request count tells what is retried: a read error and a stall lead to a second request,
  // while a 503 status, text gone idle, a safety stop and a cancel stay at one. Text followed by
  // silence comes back as an interrupted reply, not as an error.
  const std::vector<Case> cases = {
      {"a read error, then success", {broken, FakeHttpStep::event_stream({text_event("Hello world", "STOP")})},
       false, TimeFlow::kPausesOnly, "", 2, "", "Hello world", "STOP", AiTurnCompletion::kComplete, "HelHello world",
       "gemini stream failed; retrying (attempt 2/3)"},
      {"idle after text", {hanging_stream({text_event("Hello")})}, false, TimeFlow::kAfterShownText, "Hello", 1, "",
       "Hello", std::nullopt, AiTurnCompletion::kInterrupted, "Hello", "sse idle timeout; interrupting"},
      {"a stall with nothing collected", {headers_only, FakeHttpStep::event_stream({text_event("Late", "STOP")})},
       false, TimeFlow::kUntilFirstRetry, "", 2, "", "Late", "STOP", AiTurnCompletion::kComplete, "Late",
       "gemini stream failed; retrying (attempt 2/3) elapsed_ms=3000 reason=\"Gemini stream stalled "
       "[model=gemini-t]: no useful SSE for 3s\""},
      {"a safety stop", {FakeHttpStep::event_stream({text_event("I can", "SAFETY")})}, false,
       TimeFlow::kPausesOnly, "", 1, "", "I can", "SAFETY", AiTurnCompletion::kFailed, "I can",
       "gemini stream done model=gemini-t"},
      {"runaway repetition", {FakeHttpStep::event_stream({text_event(block + block + block + block)})},
       false, TimeFlow::kPausesOnly, "", 1, "", block + block + block + block, "MAX_TOKENS",
       AiTurnCompletion::kComplete, block + block + block + block, "runaway repetition; stopping stream"},
      {"an error status", {FakeHttpStep::json(503, R"({"error":{"code":503,"message":"busy"}})")},
       false, TimeFlow::kPausesOnly, "", 1,
       "There was a problem with the model. Please try again. [model=gemini-t]", "", std::nullopt,
       AiTurnCompletion::kComplete, "",
       R"(gemini stream http error status=503 body="{\"error\":{\"code\":503,\"message\":\"busy\"}}")"},
      {"a cancel mid-stream", {hanging_stream({text_event("Hello")})}, false, TimeFlow::kCancelAfterShownText,
       "Hello", 1, "AI_CANCELLED", "", std::nullopt, AiTurnCompletion::kComplete, "Hello",
       "sse reader start model=gemini-t"},
      {"idle after text in a JSON answer", {hanging_stream({text_event("[1")})}, true, TimeFlow::kAfterShownText,
       "[1", 1, "", "[1", std::nullopt, AiTurnCompletion::kInterrupted, "[1",
       "sse idle timeout; interrupting elapsed_ms=5000 answer_chars=2 tools=0"},
      {"a cancel during the pause", {broken}, false, TimeFlow::kCancelInPause, "", 1, "AI_CANCELLED", "",
       std::nullopt, AiTurnCompletion::kComplete, "Hel", "gemini stream failed; retrying (attempt 2/3)"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so requests_to() counts this case's requests alone and no unused
    // step is left for the next.
    FakeHttpServer server;
    server.script(kStreamPath, c.steps);
    pii::GuardedPiiSession guarded;
    const ModelCallContext context{.pii = &guarded, .gemini_base = server.base_url() + "/v1beta"};

    GeminiStreamTurnInput input = turn_input();
    input.options.json_response = c.json_answer;
    const TurnOutcome outcome = run_turn(context, input, c.flow, c.text_before_time);

    EXPECT_EQ(server.requests_to(kStreamPath).size(), c.requests);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.shown, c.shown);
    EXPECT_TRUE(outcome.has_line(c.line)) << c.line;
    if (c.error.empty()) {
      ASSERT_TRUE(outcome.reply.has_value());
      EXPECT_EQ(outcome.reply->content, c.content);
      EXPECT_EQ(outcome.reply->finish_reason, c.finish_reason);
      EXPECT_EQ(outcome.reply->completion, c.completion);
      EXPECT_EQ(outcome.reply->input_tokens, 11u);
    }
  }
}

TEST(GeminiStreamTurn, ACachedRequestThatFailsBeforeAnyTextFallsBackToThePlainOne) {
  FakeHttpServer server;
  pii::GuardedPiiSession guarded;
  const ModelCallContext context{.pii = &guarded,
                                 .gemini_base = server.base_url() + "/v1beta",
                                 .gemini_cache = std::make_shared<GeminiContextCache>()};
  // A prompt of this length is sent to the cache endpoint first; the first stream request then
  // names cachedContents/c9 in place of the system instruction.
  const std::string long_prompt(5000, 'p');
  // The turn is given "models/gemini-cache-t", but the path holds "models/" once and the cache
  // lookup below uses the bare name.
  const char* stream_path = "/v1beta/models/gemini-cache-t:streamGenerateContent";
  server.script("/v1beta/cachedContents", {FakeHttpStep::json(200, R"({"name":"cachedContents/c9"})")});
  // An error status ends a plain request's turn, as the 503 case above shows. Here the failed
  // request relied on the cache, so a second one follows with the prompt written out.
  server.script(stream_path, {FakeHttpStep::json(400, R"({"error":{"code":400,"message":"cache gone"}})"),
                              FakeHttpStep::event_stream({text_event("Plain", "STOP")})});

  const TurnOutcome outcome =
      run_turn(context, turn_input("models/gemini-cache-t", long_prompt), TimeFlow::kPausesOnly);

  ASSERT_TRUE(outcome.reply.has_value()) << outcome.error;
  EXPECT_EQ(outcome.reply->content, "Plain");
  const auto sent = server.requests_to(stream_path);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, std::string(stream_path) + "?alt=sse");
  EXPECT_TRUE(sent[0].body.starts_with(R"({"cachedContent":"cachedContents/c9","contents":)")) << sent[0].body;
  EXPECT_TRUE(sent[1].body.starts_with(R"({"systemInstruction":{"parts":[{"text":"ppp)")) << sent[1].body;
  EXPECT_EQ(sent[1].header("x-goog-api-key"), "k-1");
  // The entry has to be gone, or the next turn with this prompt would name the same failed content
  // again.
  EXPECT_FALSE(gemini_cache_lookup(*context.gemini_cache, "gemini-cache-t", long_prompt).has_value());
}

TEST(DetectRunawayRepetition, NeedsTheTailTwiceMoreWithoutOverlapInTheLast8000Bytes) {
  std::string varied;
  // 160 is 6 * 26 + 4, so the block ends in 'd' and the next copy starts again at 'a'. That break
  // in the alphabet makes the block match only at whole steps of 160.
  for (int i = 0; i < 160; ++i) varied += static_cast<char>('a' + i % 26);
  const std::string three = varied + varied + varied;
  struct Case {
    const char* name;
    std::string text;
    bool repeats;
  };
  // The sizes are built around a tail of 160 bytes. Of 479 letters, 319 stand before the tail,
  // room for one separate copy; 480 leave 320, room for two. In the 8160-byte text the last 8000
  // bytes start at offset 160 and keep two of the three copies; in the 8320-byte text they start
  // at 320 and keep one.
  for (const Case& c : std::initializer_list<Case>{
           {"639 bytes of one letter", std::string(639, 'a'), false},
           {"640 bytes of one letter", std::string(640, 'a'), true},
           {"the tail three times before it", std::string(200, '-') + three + varied, true},
           {"the tail once before it", std::string(600, '-') + varied + varied, false},
           {"overlapping copies do not count", std::string(400, '-') + std::string(479, 'a'), false},
           {"two copies side by side count", std::string(400, '-') + std::string(480, 'a'), true},
           {"copies just inside the last 8000 bytes", three + std::string(7520, '-') + varied, true},
           {"one copy pushed out of the last 8000 bytes", three + std::string(7680, '-') + varied, false},
           {"no copy", std::string(4000, '-') + varied, false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_runaway_repetition(c.text), c.repeats);
  }
}

TEST(ThinkingConfigJson, WritesOnlyWhatIsSetAndAlwaysIncludeThoughts) {
  EXPECT_EQ(thinking_config_json({}), R"({"includeThoughts":false})");
  EXPECT_EQ(thinking_config_json({.thinking_level = "high", .thinking_budget = 1024, .include_thoughts = true}),
            R"({"thinkingLevel":"high","thinkingBudget":1024,"includeThoughts":true})");
}

}  // namespace
}  // namespace quorvel::ai
