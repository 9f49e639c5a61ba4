#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/postgres/pg_values.hpp"

namespace quorvel::db::postgres {
namespace {

// bytea's text forms: hex (the default bytea_output) and the older escape
// form; anything else is refused, never read as some other bytes.
TEST(PostgresByteaText, DecodesBothOutputFormsAndRefusesOtherText) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"\\x", std::string()},
           {"\\x00275cFF", std::string("\0'\\\xff", 4)},
           {"\\x0", std::nullopt},
           {"\\x0g", std::nullopt},
           {"", std::string()},
           {"a\\\\b\\000\\377'", std::string("a\\b\0\xff'", 6)},
           {"\\400", std::nullopt},
           {"\\12", std::nullopt},
           {"trailing\\", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    std::string bytes = "left over";
    const bool read = decode_pg_bytea(c.text, bytes);
    ASSERT_EQ(read, c.bytes.has_value());
    if (read) {
      EXPECT_EQ(bytes, *c.bytes);
    }
  }
}

}  // namespace
}  // namespace quorvel::db::postgres
