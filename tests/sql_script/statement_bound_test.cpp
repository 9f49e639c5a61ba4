#include "sql_script/statement_bound.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace quorvel::sql_script {
namespace {

// The error of feeding `text` under a bound of 10 bytes, in pieces of
// `piece` bytes; empty when it passes.
std::string error_of(const std::string& text, std::size_t piece) {
  StatementBound bound(10);
  try {
    for (std::size_t at = 0; at < text.size(); at += piece) bound.take(std::string_view(text).substr(at, piece));
  } catch (const core::AppError& error) {
    return error.what();
  }
  return "";
}

TEST(StatementBound, EndsAStatementOnlyAtASemicolonOutsideQuotesCommentsAndDollarBodies) {
  const std::string too_long = "Store error: statement at line 1 (from byte 0) is longer than 10 bytes";
  struct Case {
    std::string text;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"SELECT 1;\nSELECT 22;\n  SELECT 3", ""},
           {"SELECT\n1,\n2,\n3", too_long},  // many short lines, no end
           {"SELECT 1;\n\n  SELECT 12345", "Store error: statement at line 3 (from byte 13) is longer than 10 bytes"},
           {";;;;;;;;;;;;;;;;;;;;;;", ""},
           {"'a;b;c;d;e'", too_long},
           {"'it''s;a;b;c'", too_long},  // a doubled quote stays inside
           {"'\\';a;;;;;;;'", too_long},
           {"\"a;b;c;d;e\"", too_long},
           {"`a;b;c;d;e`", too_long},
           {"-- a;b;c;d\nx", too_long},
           {"/* a;b;c */", too_long},
           {"/*/;;;;;;;;;;*/", too_long},  // "/*/" does not close the comment
           {"# a;b;c;d;e", too_long},
           {"x #t;a;a;a;", ""},  // a SQL Server #temp table, no comment
           {"$$a;b;c;d$$", too_long},
           {"$f$;$$;;;$f$", too_long},
           {"$1;$2;$3;$4;", ""},  // parameters open no body
           {"a$b;c$d;e;", ""},    // a "$" inside a word opens no body
       }) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.text.size()}) {
      EXPECT_EQ(error_of(c.text, piece), c.error) << c.text << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace quorvel::sql_script
