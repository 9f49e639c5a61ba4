#include "app/shell/main_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::app::shell {
namespace {

// A pipe standing in for standard input; the loop reads its end.
struct InputPipe {
  int read_end = -1;
  int write_end = -1;
  InputPipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_end = ends[0];
    write_end = ends[1];
  }
  ~InputPipe() {
    ::close(read_end);
    close_input();
  }
  void write_text(std::string_view text) const {
    EXPECT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

// The start-up work runs once, after the lines that waited when the loop
// began, and before the lines that come after it.
TEST(MainLoop, StartUpWorkRunsAfterTheWaitingLines) {
  struct Case {
    std::string_view waiting;
    std::size_t handled_before_work;
  };
  for (const Case& c : {Case{"", 0}, Case{"a\n", 1}, Case{"a\nb\r\nc\n", 3}}) {
    SCOPED_TRACE(c.waiting);
    InputPipe input;
    input.write_text(c.waiting);
    MainLoop loop(input.read_end);
    std::vector<std::string> lines;
    std::vector<std::size_t> work_runs;
    loop.after_waiting_input([&] {
      work_runs.push_back(lines.size());
      input.write_text("later\n");
      input.close_input();
    });
    loop.run([&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    });
    EXPECT_EQ(work_runs, std::vector<std::size_t>{c.handled_before_work});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "later");
    EXPECT_EQ(lines.size(), c.handled_before_work + 1);
  }
}

// Input that has already ended, or a line that ends the loop, still lets the
// start-up work run before `run` returns.
TEST(MainLoop, StartUpWorkRunsWhenTheLoopEndsFirst) {
  for (const bool stop_at_line : {false, true}) {
    SCOPED_TRACE(stop_at_line);
    InputPipe input;
    if (stop_at_line) input.write_text("stop\n");
    input.close_input();
    MainLoop loop(input.read_end);
    int work_runs = 0;
    loop.after_waiting_input([&] { ++work_runs; });
    loop.run([&](std::string_view) { return !stop_at_line; });
    EXPECT_EQ(work_runs, 1);
  }
}

}  // namespace
}  // namespace quorvel::app::shell
