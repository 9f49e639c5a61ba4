/*
 * Turns answers, events and channel messages into single lines and sends them through one locked
 * write routine, which carries on after partial writes until the line is out or the descriptor
 * fails.
 */
#include "app/shell/line_writer.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "app/shell/transport_message.hpp"

namespace quorvel::app::shell {

void LineWriter::write_line(std::string_view line) { write_pieces({line, "\n"}); }

void LineWriter::write_answer(std::string_view id_json, bool ok, std::string_view json) {
  const std::string head = answer_head(id_json, ok);
  write_pieces({head, json, "}\n"});
}

// The pieces go out in one writev, never copied together first: an answer
// can be megabytes.
void LineWriter::write_pieces(std::initializer_list<std::string_view> pieces) {
  std::array<iovec, 4> vectors{};
  std::size_t count = 0;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    vectors[count++] = iovec{.iov_base = const_cast<char*>(piece.data()), .iov_len = piece.size()};
  }
  // Held until the last byte is out, not just for one writev, as another thread's line could
  // otherwise land in the middle of this one.
  std::lock_guard lock(mutex_);
  iovec* next = vectors.data();
  while (count > 0) {
    const ssize_t n = ::writev(fd_, next, static_cast<int>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    auto written = static_cast<std::size_t>(n);
    // Skips what a partial write already sent: with pieces of 20, 100 and 2 bytes and 50 written,
    // the first is dropped and the second resumes at byte 30 with 70 left.
    while (count > 0 && written >= next->iov_len) {
      written -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + written;
      next->iov_len -= written;
    }
  }
}

void LineWriter::emit_event(std::string_view name, std::string_view payload_json) {
  write_line(event_line(name, payload_json));
}

void LineWriter::send_channel_message(std::uint32_t channel, std::string_view message_json) {
  write_line(channel_line(channel, message_json));
}

}  // namespace quorvel::app::shell
