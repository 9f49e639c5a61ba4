/*
 * Drives the reader's watchdog with a fake clock and reads the diagnostic lines it writes from its
 * own thread. The start line is there as soon as the reader is spawned; reports follow as time is
 * advanced. A test must wait until the watchdog is waiting on the clock before it moves the time,
 * and await the lines before it compares them.
 */
#include "ai/stream/sse_reader.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "fakes/fake_steady_clock.hpp"

namespace quorvel::ai {
namespace {

using namespace std::chrono_literals;

// The diagnostic lines, as they are written from the watchdog's thread.
class Lines {
 public:
  // The sink keeps a pointer to this object, so the object must outlive the reader that writes to
  // it. In the tests it is declared before the reader for that reason.
  DiagnosticSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      added_.notify_all();
    };
  }
  // Returns the whole list once it holds at least count lines. There is no time limit, so count
  // must be a number that will be reached.
  std::vector<std::string> await(std::size_t count) {
    std::unique_lock lock(mutex_);
    added_.wait(lock, [&] { return lines_.size() >= count; });
    return lines_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

TEST(SseReader, TheWatchdogReportsEveryIntervalWhetherTheStreamMoved) {
  fakes::FakeSteadyClock clock;
  Lines lines;
  auto reader = spawn_sse_reader("gemini-x", clock, lines.sink());
  EXPECT_TRUE(lines.now()[0].starts_with("sse reader start model=gemini-x tls="));
  EXPECT_TRUE(lines.now()[0].ends_with(" http=1.1"));

  clock.await_waits(1);
  clock.advance(2s);  // no chunk yet: stalled
  clock.await_waits(2);
  reader->count_chunk();
  reader->count_chunk();
  // Elapsed time is what the clock shows, not a multiple of the interval: 2000 + 2500 = 4500 ms.
  // The chunk count is a running total, and stalled means it has not changed since the last
  // report: 0 to 2 is false, 2 to 2 is true.
  clock.advance(2500ms);
  clock.await_waits(3);
  clock.advance(2s);  // nothing new since the last report
  clock.await_waits(4);
  EXPECT_EQ(lines.await(4), (std::vector<std::string>{
                                lines.now()[0],
                                "sse watchdog model=gemini-x elapsed_ms=2000 chunks=0 stalled=true",
                                "sse watchdog model=gemini-x elapsed_ms=4500 chunks=2 stalled=false",
                                "sse watchdog model=gemini-x elapsed_ms=6500 chunks=2 stalled=true",
                            }));
  reader.reset();  // stops the waiting watchdog at once
  clock.advance(10s);
  EXPECT_EQ(lines.now().size(), 4u);
}

TEST(SseReader, AStreamEndingBeforeTheFirstIntervalGetsOnlyTheStartLine) {
  Lines lines;
  // An hour cannot pass during the test, so the only line is the one written at the start.
  spawn_sse_reader("m", core::real_steady_clock(), lines.sink(), SseWatchdogSettings{.interval = 1h}).reset();
  EXPECT_EQ(lines.now().size(), 1u);
}

}  // namespace
}  // namespace quorvel::ai
