/*
 * Runs one thread's loop over three descriptors: the input, a wake pipe and an optional stop
 * descriptor. Other threads queue work or set the quit flag and then write a byte to the pipe,
 * which ends the poll. Input is gathered in a buffer and cut into lines, while start-up work waits
 * until the first input has been handled or none is waiting.
 */
#include "app/shell/main_loop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace quorvel::app::shell {

MainLoop::MainLoop(int input_fd) : input_fd_(input_fd) {
  int wake[2];
  // Non-blocking because run_posted reads until the pipe is empty, and a thread that posts must
  // not wait on a full one.
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the main loop's pipe");
  wake_read_ = wake[0];
  wake_write_ = wake[1];
}

MainLoop::~MainLoop() {
  ::close(wake_read_);
  ::close(wake_write_);
}

void MainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  // Sent after the push, so the woken loop finds the work. If the pipe is full the byte is lost,
  // but the pipe is then readable anyway and the loop still wakes.
  const char wake = 'w';
  (void)!::write(wake_write_, &wake, 1);
}

void MainLoop::quit() {
  quit_.store(true);
  const char wake = 'q';
  (void)!::write(wake_write_, &wake, 1);
}

void MainLoop::outlive_input(int stop_fd) { stop_fd_ = stop_fd; }

void MainLoop::after_waiting_input(std::function<void()> work) { start_up_work_ = std::move(work); }

void MainLoop::run_start_up_work() {
  if (!start_up_work_) return;
  const std::function<void()> work = std::move(start_up_work_);
  // Cleared before the call, so the work runs once and later polls block instead of returning at
  // once.
  start_up_work_ = nullptr;
  work();
}

void MainLoop::run_posted() {
  char drain[64];
  // Emptied before the queue is read: work posted in between leaves a new byte, at worst causing a
  // wake with nothing to do.
  while (::read(wake_read_, drain, sizeof drain) > 0) {
  }
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    // Called with the mutex released, so the work may itself post more.
    work();
  }
}

void MainLoop::run(const std::function<bool(std::string_view)>& on_line) {
  run_lines(on_line);
  run_start_up_work();
}

void MainLoop::run_lines(const std::function<bool(std::string_view)>& on_line) {
  std::string pending;
  // Where the search for the next line break resumes: a long line arriving
  // in many reads is scanned once, not once per read.
  std::size_t scanned = 0;
  char buffer[65536];
  // After end of input a negative descriptor, which poll skips.
  int input = input_fd_;
  for (;;) {
    if (quit_.load()) return;
    pollfd fds[3] = {{input, POLLIN, 0}, {wake_read_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // With start-up work pending the loop only looks whether input waits.
    const int ready = ::poll(fds, 3, start_up_work_ ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      run_start_up_work();
      continue;
    }
    if (fds[1].revents != 0) run_posted();
    if (quit_.load() || fds[2].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(input_fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // A last line without a line break still counts.
      if (!pending.empty() && !on_line(pending)) return;
      pending.clear();
      if (stop_fd_ < 0) return;
      input = -1;
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', scanned)) != std::string::npos; start = scanned = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!on_line(line) || quit_.load()) return;
    }
    // Keeps only the unfinished line: "ab\ncd" hands on "ab" and leaves "cd", with the next search
    // starting at offset 2.
    pending.erase(0, start);
    scanned = pending.size();
    run_start_up_work();
  }
}

}  // namespace quorvel::app::shell
