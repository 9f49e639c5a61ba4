// Reading and writing files at paths the user chose. No folder is imposed:
// the front end only reaches these paths through the user's own file
// dialogs. Failures answer the bare I/O error text.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "core/base64_checked.hpp"
#include "core/regular_file.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8_check.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;

// Turns an errno value into the system's text plus its number; on Linux, 2 becomes "No such file
// or directory (os error 2)".
[[noreturn]] void fail_io(int error_number) {
  throw app::CommandMessageError(std::string(std::strerror(error_number)) + " (os error " +
                                 std::to_string(error_number) + ")");
}

// A bare file name has no parent path and needs nothing. Folders that already exist are not an
// error for create_directories.
void create_parent_folders(const fs::path& path) {
  if (!path.has_parent_path()) return;
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) fail_io(error.value());
}

// Replaces the whole content of the file. Binary mode keeps line endings exactly as given, which
// both the text and the base64 command rely on.
void write_bytes(const fs::path& path, std::string_view bytes) {
  create_parent_folders(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail_io(errno);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed explicitly so that a late failure, such as a full disk, shows in the stream state
  // checked next; the destructor would swallow it.
  out.flush();
  if (!out) fail_io(errno);
}

std::string read_text_file(const std::string& file_path) {
  // Checked before the open, because opening something like a named pipe can block.
  if (std::optional<std::string> refusal = core::not_regular_file_refusal(file_path)) {
    throw app::CommandMessageError(std::move(*refusal));
  }
  std::ifstream in(file_path, std::ios::binary);
  if (!in) fail_io(errno);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail_io(errno);
  // The check runs over the complete content, so a file with one invalid sequence is refused as a
  // whole and no partial text is returned.
  if (!core::is_valid_utf8(text)) throw app::CommandMessageError("stream did not contain valid UTF-8");
  return text;
}

void write_binary_file(const std::string& file_path, const std::string& content_base64) {
  std::string bytes;
  try {
    // Decoding comes before any file access, so invalid base64 leaves an existing file untouched.
    // White space around the text is tolerated.
    bytes = core::base64_decode_checked(core::trim_unicode_white_space(content_base64));
  } catch (const core::Base64Error& error) {
    throw app::CommandMessageError(std::string("invalid base64: ") + error.what());
  }
  write_bytes(file_path, bytes);
}

}  // namespace

void register_file_commands(app::CommandTable& table) {
  using namespace app::args;
  using app::sync_command;
  table.add(sync_command("read_text_file", &read_text_file, named<std::string>("filePath")));
  // Text is written as the bytes received, with no conversion and no added line ending.
  table.add(sync_command(
      "write_text_file", [](const std::string& file_path, const std::string& content) { write_bytes(file_path, content); },
      named<std::string>("filePath"), named<std::string>("content")));
  table.add(sync_command("write_binary_file", &write_binary_file, named<std::string>("filePath"),
                         named<std::string>("contentBase64")));
}

}  // namespace quorvel::commands
