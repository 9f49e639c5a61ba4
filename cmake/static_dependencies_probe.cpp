// A program that calls one function of each library the run build takes
// from its archive, linked as the program is (static archives, the C++
// runtime linked in, fmt from core/format_library.cpp) and run when the run
// build is configured (cmake/QuorvelStaticDependencies.cmake): an archive
// that needs a library it does not name, or that a position-independent
// program cannot take, stops the configure instead of the link. Never built
// into the product or the tests.
#define PCRE2_CODE_UNIT_WIDTH 8

#include <argon2.h>
#include <fmt/format.h>
#include <pcre2.h>
#include <sqlite3.h>
#include <utf8proc.h>

#include <boost/url/parse.hpp>
#include <cstdint>
#include <cstdio>
#include <pugixml.hpp>

int main() {
  pugi::xml_document document;
  std::uint32_t newline = 0;
  const bool linked = sqlite3_libversion_number() > 0 && utf8proc_version() != nullptr &&
                      argon2_error_message(ARGON2_OK) != nullptr &&
                      pcre2_config(PCRE2_CONFIG_NEWLINE, &newline) == 0 &&
                      boost::urls::parse_uri("https://example.com/a").has_value() && document.load_string("<a/>") &&
                      fmt::format("{}", 1.5) == "1.5";
  std::puts(linked ? "linked" : "a library answered wrongly");
  return linked ? 0 : 1;
}
