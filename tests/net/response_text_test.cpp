/*
 * Checks that a response body becomes UTF-8 text by the character set its content type names,
 * falling back to UTF-8.
 */
#include "net/response_text.hpp"

#include <gtest/gtest.h>

namespace quorvel::net {
namespace {

TEST(ResponseText, TheBodyIsDecodedByTheNamedCharacterSet) {
  struct Case {
    std::string body;
    std::optional<std::string> content_type;
    std::string text;
  };
  // The lone byte E9 is é in Latin-1 but invalid in UTF-8. Byte 80 is the euro sign in
  // windows-1252, while 81 has no character there and becomes the replacement character. A leading
  // byte order mark is dropped, and an unknown set is read as UTF-8.
  for (const Case& c : std::initializer_list<Case>{
           {"caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
           {"\xEF\xBB\xBF{}", "application/json", "{}"},
           {"bad \xFF end", "text/plain; charset=utf-8", "bad \xEF\xBF\xBD end"},
           {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
           {"caf\xE9", "text/html;charset=\"latin1\"", "caf\xC3\xA9"},
           {"\x80 5", "text/plain; format=flowed; charset=windows-1252", "\xE2\x82\xAC 5"},
           {"\x81", "text/plain; charset=windows-1252", "\xEF\xBF\xBD"},
           {"caf\xE9", "text/plain; charset=us-ascii", "caf\xEF\xBF\xBD"},
           {"caf\xC3\xA9", "text/plain; charset=klingon", "caf\xC3\xA9"},
       }) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(decode_response_text(c.body, c.content_type), c.text);
  }
  EXPECT_EQ(content_type_charset("text/plain"), std::nullopt);
  EXPECT_EQ(content_type_charset("text/plain ; Charset = UTF-8 "), "utf-8");
}

}  // namespace
}  // namespace quorvel::net
