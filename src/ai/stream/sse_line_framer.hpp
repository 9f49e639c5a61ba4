#pragma once
// Turns a server-sent-events body, arriving as byte chunks, into trimmed
// lines for the provider's line handler. A character whose bytes are split
// over two chunks is carried into the next one, so the lines do not depend
// on where the network cut the body; bytes that are not UTF-8 become U+FFFD.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ai {

class SseLineFramer {
 public:
  // The lines that `chunk` completes, each without its line feed, one
  // carriage return before it, and blanks at both ends.
  std::vector<std::string> push(std::string_view chunk);
  // At the end of the body: what is left, trimmed, when it is not empty.
  std::vector<std::string> finish();

 private:
  std::string carried_{};  // the start of a character cut by the chunk's end
  std::string buffer_{};
};

// True for "data: [DONE]" (blanks allowed around the line and the marker).
bool is_sse_done_line(std::string_view line);

}  // namespace quorvel::ai
