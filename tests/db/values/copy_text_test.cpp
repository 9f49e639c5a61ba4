// COPY's text form of a field: the escapes, and the size written, which the
// import uses to size its COPY data before writing it.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "db/values/copy_text.hpp"

namespace quorvel::db {

TEST(CopyText, EscapesWhatCopyReadsBackAndForetellsTheSizeWritten) {
  struct Case {
    std::string_view text;
    std::string_view escaped;
  };
  for (const Case& c : std::initializer_list<Case>{{"", ""},
                                                    {"plain ünï", "plain ünï"},
                                                    {"a\\b", "a\\\\b"},
                                                    {"tab\there", "tab\\there"},
                                                    {"l1\nl2\r\n", "l1\\nl2\\r\\n"},
                                                    {"\\\\\t\t", "\\\\\\\\\\t\\t"}}) {
    SCOPED_TRACE(c.text);
    std::string out = "x";
    append_copy_escaped(out, c.text);
    EXPECT_EQ(out, "x" + std::string(c.escaped));
    EXPECT_EQ(copy_escaped_size(c.text), c.escaped.size());
  }
}

}  // namespace quorvel::db
