#include "sql_script/script_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"
#include "core/input_limits.hpp"
#include "core/regular_file.hpp"
#include "core/utf8_check.hpp"
#include "sql_script/script_run.hpp"
#include "sql_script/statement_bound.hpp"

namespace quorvel::sql_script {
namespace {

constexpr std::size_t kReadChunkBytes = 1024 * 1024;

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

// Counts lines while the file is read, and fails as soon as one passes
// `max_bytes`, before more of it is kept.
class LineBound {
 public:
  explicit LineBound(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  void take(std::string_view chunk) {
    std::size_t at = 0;
    for (std::size_t feed = chunk.find('\n'); feed != std::string_view::npos; feed = chunk.find('\n', at)) {
      check(feed - at);
      ++line_;
      line_start_ = offset_ + feed + 1;
      at = feed + 1;
    }
    check(chunk.size() - at);
    offset_ += chunk.size();
  }

 private:
  // `more` bytes of the current line follow the ones already taken.
  void check(std::size_t more) const {
    if (offset_ - std::min(offset_, line_start_) + more > max_bytes_) {
      throw core::AppError::store(
          fmt::format("line {} (from byte {}) is longer than {} bytes", line_, line_start_, max_bytes_));
    }
  }
  std::size_t max_bytes_;
  std::uint64_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t offset_ = 0;  // of the chunk being taken
};

// The file's bytes, each line and each statement bounded. Space for the size the file claims is reserved, not
// written, so a huge file costs only what was read before it failed.
std::string read_lines_bounded(int fd, std::optional<db::EngineKind> engine) {
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(static_cast<std::size_t>(info.st_size));
  LineBound line_bound(core::input_limit("scriptLineBytes", kMaxScriptLineBytes));
  StatementBound statement_bound(core::input_limit("scriptStatementBytes", kMaxScriptStatementBytes), engine);
  std::string chunk(kReadChunkBytes, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw core::AppError::store(os_error_text(errno));
    }
    if (got == 0) break;
    const std::string_view piece(chunk.data(), static_cast<std::size_t>(got));
    line_bound.take(piece);
    statement_bound.take(piece);
    text.append(piece);
  }
  return text;
}

}  // namespace

std::string read_script_file(const std::string& path, std::optional<db::EngineKind> engine) {
  if (std::optional<std::string> refusal = core::not_regular_file_refusal(path)) {
    throw core::AppError::store(std::move(*refusal));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw core::AppError::store(os_error_text(errno));
  std::string text;
  try {
    text = read_lines_bounded(fd, engine);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (!core::is_valid_utf8(text)) throw core::AppError::store("stream did not contain valid UTF-8");
  text.erase(0, text.size() - strip_byte_order_mark(text).size());
  return text;
}

}  // namespace quorvel::sql_script
