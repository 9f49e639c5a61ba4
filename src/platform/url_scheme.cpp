#include "platform/url_scheme.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "core/atomic_file.hpp"
#include "platform/known_folders.hpp"

namespace quorvel::platform {
namespace {

std::filesystem::path applications_dir() {
  if (const char* value = std::getenv("XDG_DATA_HOME"); value != nullptr && std::filesystem::path(value).is_absolute()) {
    return std::filesystem::path(value) / "applications";
  }
  return home_dir() / ".local/share/applications";
}

// Quotes an argument for the Exec key: inside double quotes, `"`, backtick,
// `$` and `\` are escaped, and the entry format then doubles every backslash.
std::string exec_argument(const std::string& text) {
  std::string quoted = "\"";
  for (const char ch : text) {
    if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted.push_back('\\');
    quoted.push_back(ch);
  }
  quoted.push_back('"');
  std::string escaped;
  for (const char ch : quoted) {
    if (ch == '\\') escaped.push_back('\\');
    escaped.push_back(ch);
  }
  return escaped;
}

}  // namespace

std::filesystem::path current_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find this executable: " + error.message());
  return path;
}

std::filesystem::path deep_link_entry_path(std::string_view scheme) {
  return applications_dir() / fmt::format("{}-{}.desktop", kAppIdentifier, scheme);
}

void register_deep_link_scheme(std::string_view scheme) {
  const std::filesystem::path executable = current_executable();
  const std::string entry = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Quorvel Studio\n"
      "Comment=URL:{} protocol\n"
      "Exec={} %u\n"
      "Icon={}\n"
      "NoDisplay=true\n"
      "Terminal=false\n"
      "MimeType=x-scheme-handler/{};\n",
      kAppIdentifier, exec_argument(executable.string()), executable.string(), scheme);
  const std::filesystem::path path = deep_link_entry_path(scheme);
  // Every start registers; rewriting an unchanged entry would cost two
  // fsyncs on the way to the first answer.
  if (core::read_file_if_exists(path) == entry) return;
  std::filesystem::create_directories(path.parent_path());
  core::write_file_atomically(path, entry);
}

}  // namespace quorvel::platform
