#include "ai/stream/stream_event_coalescer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes/fake_steady_clock.hpp"

namespace quorvel::ai {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace stream_event_coalescer_test {

using namespace std::chrono_literals;

AiStreamEvent delta(std::string text) { return AiStreamEvent{.kind = StreamEventKind::kDelta, .text = std::move(text)}; }
AiStreamEvent thought(std::string text) {
  return AiStreamEvent{.kind = StreamEventKind::kThought, .text = std::move(text)};
}
std::string message(const AiStreamEvent& event) { return stream_event_json(event); }

// What the front end received; the sender's copies share it.
struct FrontEnd {
  std::mutex mutex;  // guards the members below
  std::condition_variable changed;
  std::vector<std::string> messages;
  std::size_t failures_left = 0;  // sends that fail before the first delivered one

  StreamMessageSender sender() {
    return [this](std::string_view text) {
      std::lock_guard lock(mutex);
      if (failures_left > 0) {
        --failures_left;
        return false;
      }
      messages.emplace_back(text);
      changed.notify_all();
      return true;
    };
  }
  std::vector<std::string> await(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return messages.size() >= count; });
    return messages;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

// The coalescer on its own thread over a fake clock.
class CoalescerTest : public ::testing::Test {
 protected:
  void start() {
    thread = std::thread([this] { stream_event_coalescer(channel, front_end.sender(), clock); });
  }
  void finish() {
    channel->close_sending();
    thread.join();
  }
  ~CoalescerTest() override {
    if (thread.joinable()) finish();
  }

  std::shared_ptr<StreamEventChannel> channel = std::make_shared<StreamEventChannel>();
  fakes::FakeSteadyClock clock;
  FrontEnd front_end;
  std::thread thread;
};

TEST(StreamEventJson, WritesTypeThenTextWithJsonEscaping) {
  EXPECT_EQ(stream_event_json(delta("a \"q\"\n\\ é")), R"({"type":"delta","text":"a \"q\"\n\\ é"})");
  EXPECT_EQ(stream_event_json(thought("t")), R"({"type":"thought","text":"t"})");
}

TEST_F(CoalescerTest, FortySevenBytesWaitAndTheFortyEighthSendsAllAtOnce) {
  start();
  channel->offer(delta(std::string(47, 'a')));
  clock.await_waits(1);
  EXPECT_TRUE(front_end.now().empty());
  channel->offer(delta("b"));
  EXPECT_EQ(front_end.await(1), std::vector<std::string>{message(delta(std::string(47, 'a') + "b"))});

  // Bytes count, not characters; a piece is never split.
  std::string euros;
  for (int i = 0; i < 16; ++i) euros += "€";
  channel->offer(delta(euros));
  EXPECT_EQ(front_end.await(2).back(), message(delta(euros)));
  channel->offer(delta(std::string(40, 'x')));
  clock.await_waits(2);
  channel->offer(delta(std::string(100, 'y')));
  EXPECT_EQ(front_end.await(3).back(), message(delta(std::string(40, 'x') + std::string(100, 'y'))));
  finish();
  EXPECT_EQ(front_end.now().size(), 3u);
}

TEST_F(CoalescerTest, SmallPiecesGoOutTogetherEightyMillisecondsAfterThePreviousMessage) {
  start();
  std::size_t waits = 0;
  for (const char* piece : {"a", "b", "c"}) {
    channel->offer(delta(piece));
    clock.await_waits(++waits);
  }
  clock.advance(79ms);
  EXPECT_TRUE(front_end.now().empty());
  clock.advance(1ms);
  EXPECT_EQ(front_end.await(1), std::vector<std::string>{message(delta("abc"))});

  // Long after the last message a small piece goes out without a new wait.
  clock.advance(81ms);
  channel->offer(delta("d"));
  EXPECT_EQ(front_end.await(2).back(), message(delta("d")));
  finish();
}

TEST_F(CoalescerTest, AChangeOfKindSendsThePendingTextFirst) {
  start();
  channel->offer(delta("answer"));
  clock.await_waits(1);
  // An empty piece of the other kind still ends the pending text.
  channel->offer(thought(""));
  EXPECT_EQ(front_end.await(1), std::vector<std::string>{message(delta("answer"))});
  channel->offer(thought("think"));
  clock.await_waits(2);
  channel->offer(delta("more"));
  EXPECT_EQ(front_end.await(2).back(), message(thought("think")));
  clock.await_waits(3);
  EXPECT_EQ(front_end.now().size(), 2u);

  // Closing with text pending sends it before the thread returns.
  finish();
  EXPECT_EQ(front_end.now(),
            (std::vector<std::string>{message(delta("answer")), message(thought("think")), message(delta("more"))}));
  EXPECT_FALSE(channel->offer(delta("after the end")));
}

TEST_F(CoalescerTest, EverythingQueuedBeforeTheCloseIsSentAndFailedSendsDoNotStopTheThread) {
  front_end.failures_left = 1;
  for (const AiStreamEvent& event : {delta("lost "), thought("t1"), delta("p1"), delta("p2"), thought("")}) {
    channel->offer(event);
  }
  channel->close_sending();
  start();
  thread.join();
  EXPECT_EQ(front_end.now(), (std::vector<std::string>{message(thought("t1")), message(delta("p1p2"))}));
}

TEST(StartStreamEventCoalescer, TheThreadOwnsWhatItUsesAndMayOutliveTheWait) {
  auto release = std::make_shared<std::promise<void>>();
  auto delivered = std::make_shared<std::vector<std::string>>();
  std::shared_future<void> released = release->get_future().share();
  auto channel = std::make_shared<StreamEventChannel>();
  const std::shared_ptr<StreamCoalescerEnd> end =
      start_stream_event_coalescer(channel, [released, delivered](std::string_view text) {
        released.wait();
        delivered->emplace_back(text);
        return true;
      });
  ASSERT_NE(end, nullptr);
  channel->offer(delta(std::string(60, 'z')));
  channel->close_sending();
  channel.reset();
  // The front end is stuck: the bounded wait gives up, the thread goes on.
  EXPECT_FALSE(end->wait_for(20ms));
  release->set_value();
  release.reset();
  EXPECT_TRUE(end->wait_for(std::chrono::minutes(1)));
  EXPECT_EQ(*delivered, std::vector<std::string>{message(delta(std::string(60, 'z')))});
}

}  // namespace stream_event_coalescer_test
}  // namespace quorvel::ai
