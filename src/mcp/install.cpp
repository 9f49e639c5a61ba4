#include "mcp/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/regular_file.hpp"
#include "core/unicode_text.hpp"
#include "platform/known_folders.hpp"
#include "platform/url_scheme.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

constexpr const char* kServerName = "quorvel";
// Cursor's published deep link for installing an MCP server.
constexpr const char* kCursorInstallLink = "cursor://anysphere.cursor-deeplink/mcp/install";

[[noreturn]] void refuse(std::string message) { throw core::AppError::store(std::move(message)); }

bool holds_our_entry(const Json& document) {
  const Json* servers = core::find_member(document, "mcpServers");
  return servers != nullptr && servers->is_object() && servers->contains(kServerName);
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// What the configuration holds and its mode and owner, or none when there
// is no file. Opened without waiting, so that a named pipe cannot hold the
// call, and checked on the open file, so that nothing swapped in after a
// look is read.
struct ConfigFile {
  std::string text{};
  struct stat info {};
};

std::optional<ConfigFile> read_config(const std::filesystem::path& path, std::string_view display_name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    refuse(fmt::format("{}'s configuration could not be read ({}); nothing was changed.", display_name,
                       std::strerror(errno)));
  }
  const FileCloser closer(fd);
  ConfigFile file;
  if (::fstat(fd, &file.info) != 0) {
    refuse(fmt::format("{}'s configuration could not be read ({}); nothing was changed.", display_name,
                       std::strerror(errno)));
  }
  if (!S_ISREG(file.info.st_mode)) {
    const std::string what =
        core::not_regular_file_refusal(path).value_or(path.string() + " is not a regular file");
    refuse(what + "; nothing was changed.");
  }
  const auto too_large = [&] {
    refuse(fmt::format("{}'s configuration is larger than {} bytes; nothing was changed.", display_name,
                       kMaxClientConfigBytes));
  };
  if (static_cast<std::uint64_t>(file.info.st_size) > kMaxClientConfigBytes) too_large();
  char buffer[16'384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      refuse(fmt::format("{}'s configuration could not be read ({}); nothing was changed.", display_name,
                         std::strerror(errno)));
    }
    if (n == 0) break;
    file.text.append(buffer, static_cast<std::size_t>(n));
    // The file may have grown since it was looked at.
    if (file.text.size() > kMaxClientConfigBytes) too_large();
  }
  return file;
}

// The file `path` names once links are followed, which is the one written:
// a configuration kept as a link (to a folder of dotfiles) stays a link.
std::filesystem::path link_target(std::filesystem::path path) {
  std::error_code error;
  for (int hop = 0; hop < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)); ++hop) {
    const std::filesystem::path next = std::filesystem::read_symlink(path, error);
    if (error) break;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

}  // namespace

McpLaunchCommand mcp_bridge_command() {
  McpLaunchCommand launch{.command = "quorvel", .args = {"--mcp-bridge"}};
  try {
    launch.command = platform::current_executable().string();
  } catch (const std::exception&) {
  }
  return launch;
}

Json mcp_server_config_entry(const McpLaunchCommand& launch) {
  Json entry = Json::object();
  entry["command"] = launch.command;
  entry["args"] = launch.args;
  return entry;
}

std::string mcp_config_snippet(const McpLaunchCommand& launch) {
  Json servers = Json::object();
  servers[kServerName] = mcp_server_config_entry(launch);
  Json snippet = Json::object();
  snippet["mcpServers"] = std::move(servers);
  return snippet.dump(2);
}

std::string mcp_cursor_link(const McpLaunchCommand& launch) {
  return fmt::format("{}?name={}&config={}", kCursorInstallLink, kServerName,
                     core::base64_encode(mcp_server_config_entry(launch).dump()));
}

std::string mcp_claude_code_command(const McpLaunchCommand& launch) {
  const std::string command =
      launch.command.find(' ') == std::string::npos ? launch.command : "\"" + launch.command + "\"";
  return fmt::format("claude mcp add --scope user {} -- {} {}", kServerName, command, fmt::join(launch.args, " "));
}

std::optional<std::filesystem::path> claude_desktop_config_path() {
  try {
    return platform::roaming_config_root() / "Claude" / "claude_desktop_config.json";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> cursor_config_path() {
  try {
    return platform::home_dir() / ".cursor" / "mcp.json";
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

McpInstallResult merge_mcp_client_config(const std::filesystem::path& path, const McpLaunchCommand& launch,
                                         std::string_view display_name) {
  const std::optional<ConfigFile> existing = read_config(path, display_name);
  Json document = Json::object();
  if (existing && !core::is_blank(existing->text)) {
    try {
      document = core::parse_json(core::trim_unicode_white_space(existing->text));
    } catch (const std::exception& error) {
      refuse(fmt::format("{}'s configuration is not valid JSON ({}); fix it first, nothing was changed.", display_name,
                         error.what()));
    }
    if (!document.is_object()) {
      refuse(fmt::format("{}'s configuration is not a JSON object; nothing was changed.", display_name));
    }
  }
  const bool already_ours = holds_our_entry(document);
  if (!document.contains("mcpServers")) document["mcpServers"] = Json::object();
  Json& servers = document["mcpServers"];
  if (!servers.is_object()) {
    refuse(fmt::format("\"mcpServers\" in {}'s configuration is not an object; nothing was changed.", display_name));
  }
  servers[kServerName] = mcp_server_config_entry(launch);

  McpInstallResult result{.path = path.string()};
  if (existing) {
    std::filesystem::path backup = path;
    backup.replace_extension(".json.quorvel-backup");
    // A file that already names us is our own earlier work: the backup of
    // the user's original stays.
    const bool keep_older = already_ours && std::filesystem::exists(backup);
    if (!keep_older) {
      try {
        core::write_file_atomically(backup, existing->text, core::FileAccess::kPrivate);
      } catch (const std::system_error& error) {
        refuse(fmt::format("Could not back up the configuration: {}", error.code().message()));
      }
    }
    result.backup = backup.string();
  }
  const std::filesystem::path target = link_target(path);
  std::error_code folder_error;
  std::filesystem::create_directories(target.parent_path(), folder_error);
  if (folder_error) refuse(folder_error.message());
  try {
    // Written owner-only first, then given the old file's mode back: never
    // wider than the user made it, even for a moment.
    core::write_file_atomically(target, document.dump(2), core::FileAccess::kPrivate);
  } catch (const std::system_error& error) {
    refuse(fmt::format("Could not write the configuration: {}", error.code().message()));
  }
  if (existing) {
    // Another user's file that we may write keeps its owner only when we
    // may give it back (as root); the mode is ours to set either way.
    (void)!::chown(target.c_str(), existing->info.st_uid, existing->info.st_gid);
    (void)!::chmod(target.c_str(), existing->info.st_mode & 07777);
  }
  return result;
}

}  // namespace quorvel::mcp
