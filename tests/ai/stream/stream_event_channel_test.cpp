/*
 * Tests the bounded queue between the thread that reads a stream and the one that shows it.
 * Offering reports false instead of waiting when there is no room or no receiver. Receiving waits
 * up to a limit; closing the sending side leaves queued events readable, whereas closing the
 * receiving side discards them.
 */
#include "ai/stream/stream_event_channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel::ai {
namespace {

using namespace std::chrono_literals;

AiStreamEvent delta(std::string text) { return AiStreamEvent{.kind = StreamEventKind::kDelta, .text = std::move(text)}; }

TEST(StreamEventChannel, AFullChannelDropsWithoutWaiting) {
  StreamEventChannel channel;
  for (std::size_t i = 0; i < kStreamEventCapacity; ++i) ASSERT_TRUE(channel.offer(delta(std::to_string(i))));
  // Nothing receives here: an offer that waited for room would never return.
  EXPECT_FALSE(channel.offer(delta("dropped")));

  // The receiver takes them in order, and a freed slot takes the next one.
  EXPECT_EQ(channel.receive_for(0ms), delta("0"));
  EXPECT_TRUE(channel.offer(delta("late")));
  channel.close_sending();
  std::size_t received = 0;
  std::string last;
  while (auto event = channel.receive_for(1s)) {
    ++received;
    last = event->text;
  }
  // One event was taken and one added before the loop, so the count is again the full capacity.
  // The loop ends because the closed channel has run empty.
  EXPECT_EQ(received, kStreamEventCapacity);
  EXPECT_EQ(last, "late");
  EXPECT_TRUE(channel.drained());
}

TEST(StreamEventChannel, AGoneReceiverDropsEverything) {
  StreamEventChannel channel(4);
  channel.offer(delta("queued"));
  channel.close_receiving();
  EXPECT_FALSE(channel.offer(delta("after")));
  EXPECT_EQ(channel.receive_for(0ms), std::nullopt);
}

TEST(StreamEventChannel, ClosingTheSenderWakesAWaitingReceiver) {
  StreamEventChannel channel(4);
  std::thread sender([&] {
    channel.offer(delta("a"));
    channel.close_sending();
  });
  std::vector<std::string> texts;
  // An empty result from receive_for can mean a timeout as well as the end, so the loop asks
  // drained(), which needs the channel both closed and empty. The result is the same whether the
  // sender runs before or after the first wait.
  while (!channel.drained()) {
    if (auto event = channel.receive_for(10s)) texts.push_back(event->text);
  }
  sender.join();
  EXPECT_EQ(texts, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quorvel::ai
