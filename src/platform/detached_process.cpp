#include "platform/detached_process.hpp"

#include <fcntl.h>
#include <spawn.h>

#include <string>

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
  pid_t child = 0;
  // The child is not waited for; it is reparented when this process ends.
  posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace quorvel::platform
