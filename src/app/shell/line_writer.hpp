#pragma once
// Writes whole lines to a file descriptor from any thread; the transport's
// only way out, so answers, channel messages and events never interleave.

#include <initializer_list>
#include <mutex>
#include <string_view>

#include "app/app_handle.hpp"

namespace quorvel::app::shell {

class LineWriter : public FrontEndSink {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  // Writes `line` and a line break. A closed output is ignored: the parent
  // that would read it is gone.
  void write_line(std::string_view line);
  // Writes the answer line of call `id_json`.
  void write_answer(std::string_view id_json, bool ok, std::string_view json);

  void emit_event(std::string_view name, std::string_view payload_json) override;
  void send_channel_message(std::uint32_t channel, std::string_view message_json) override;

 private:
  // At most four pieces, written as one line's bytes in order.
  void write_pieces(std::initializer_list<std::string_view> pieces);

  int fd_;
  std::mutex mutex_;  // serialises writes to fd_
};

}  // namespace quorvel::app::shell
