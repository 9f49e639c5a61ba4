#pragma once
// The peak resident memory of a process, for tests that bound what a call
// costs the binary they drive.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace quorvel::testing {

// VmHWM of process `pid` in MiB, from /proc; 0 when it cannot be read.
inline std::uint64_t peak_resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) / 1024;
  }
  return 0;
}

}  // namespace quorvel::testing
