// The fake cloud as a program of its own, for benchmark scripts: it serves on
// a free loopback port, prints its base address as one line, and runs until
// its standard input ends.
//
//   fake_cloud --account <user id>:<e-mail>:<access token>:<refresh token> ...

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "fakes/fake_cloud.hpp"

namespace {

std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
    fields.push_back(text.substr(start, colon - start));
  }
  fields.push_back(text.substr(start));
  return fields;
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::fakes::FakeCloud cloud;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::vector<std::string> fields = i + 1 < argc ? split_fields(argv[i + 1]) : std::vector<std::string>{};
    if (arg != "--account" || fields.size() != 4) {
      std::cerr << "usage: fake_cloud [--account <user id>:<e-mail>:<access token>:<refresh token>]...\n";
      return 2;
    }
    cloud.add_account(fields[0], fields[1], fields[2], fields[3]);
    ++i;
  }
  std::cout << cloud.base_url() << std::endl;
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
