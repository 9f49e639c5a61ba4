#include "app/shell/line_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/shell/transport_message.hpp"

namespace quorvel::app::shell {

void LineWriter::write_line(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::lock_guard lock(mutex_);
  std::size_t written = 0;
  while (written < buffer.size()) {
    const ssize_t n = ::write(fd_, buffer.data() + written, buffer.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void LineWriter::emit_event(std::string_view name, std::string_view payload_json) {
  write_line(event_line(name, payload_json));
}

void LineWriter::send_channel_message(std::uint32_t channel, std::string_view message_json) {
  write_line(channel_line(channel, message_json));
}

}  // namespace quorvel::app::shell
