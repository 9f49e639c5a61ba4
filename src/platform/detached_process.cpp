#include "platform/detached_process.hpp"

#include <fcntl.h>
#include <spawn.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url_scheme.hpp"

extern char** environ;

namespace quorvel::platform {

void launch_app_detached() {
  std::string path;
  try {
    path = current_executable().string();
  } catch (const std::exception&) {
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char* argv[] = {path.data(), nullptr};
  // The marker tells the started shell that no one will write to its input:
  // it keeps running after end of input until it is told to stop.
  const std::string_view name(kDetachedMarker);
  std::string marker(name);
  marker.append("=1");
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view assignment(*entry);
    const bool earlier_marker = assignment.starts_with(name) && assignment.substr(name.size()).starts_with('=');
    if (!earlier_marker) environment.push_back(*entry);
  }
  environment.push_back(marker.data());
  environment.push_back(nullptr);
  pid_t child = 0;
  // The child is not waited for; it is reparented when this process ends.
  posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

bool started_detached() {
  const char* value = std::getenv(kDetachedMarker);
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace quorvel::platform
