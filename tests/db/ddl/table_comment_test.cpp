/*
 * Checks the DDL that changes a table's comment from one text to another, by running one table of
 * cases through build_comment_change_statement. A case pairs a dialect and the before and after
 * texts with the exact statements expected, in order. The result is a list because a change can
 * take no statement, one, or two that must run in sequence.
 */
#include "db/ddl/table_comment.hpp"

#include <gtest/gtest.h>

namespace quorvel::db::ddl {
namespace {

using D = DdlDialect;
using Statements = std::vector<std::string>;

TEST(BuildCommentChangeStatement, SetsChangesAndClearsPerDialect) {
  struct Case {
    D dialect;
    std::optional<std::string> before;
    std::optional<std::string> after;
    Statements expected;
  };
  // Texts are compared after trimming, so " x" to "x " yields nothing, and a blank text counts as
  // no comment. MySQL doubles backslashes as well as quotes: C:\temp 'q' becomes C:\\temp ''q''.
  // SQL Server replaces a comment by dropping the property before adding it, so the order of those
  // two statements matters.
  for (const Case& c : std::initializer_list<Case>{
           {D::kPostgres, std::nullopt, " it's \n", {R"(COMMENT ON TABLE "s"."t" IS 'it''s';)"}},
           {D::kPostgres, "x", " ", {R"(COMMENT ON TABLE "s"."t" IS NULL;)"}},
           {D::kPostgres, " x", "x ", {}},
           {D::kPostgres, std::nullopt, "  ", {}},
           {D::kOracle, "x", std::nullopt, {R"(COMMENT ON TABLE "s"."t" IS '';)"}},
           {D::kOracle, std::nullopt, "y", {R"(COMMENT ON TABLE "s"."t" IS 'y';)"}},
           {D::kMySql, std::nullopt, "C:\\temp 'q'", {"ALTER TABLE `s`.`t` COMMENT='C:\\\\temp ''q''';"}},
           {D::kMySql, "x", "", {"ALTER TABLE `s`.`t` COMMENT='';"}},
           {D::kSqlServer,
            std::nullopt,
            "y",
            {"EXEC sys.sp_addextendedproperty @name=N'MS_Description', @value=N'y', @level0type=N'SCHEMA', "
             "@level0name=N's', @level1type=N'TABLE', @level1name=N't';"}},
           {D::kSqlServer,
            "x",
            "it's",
            {"EXEC sys.sp_dropextendedproperty @name=N'MS_Description', @level0type=N'SCHEMA', @level0name=N's', "
             "@level1type=N'TABLE', @level1name=N't';",
             "EXEC sys.sp_addextendedproperty @name=N'MS_Description', @value=N'it''s', @level0type=N'SCHEMA', "
             "@level0name=N's', @level1type=N'TABLE', @level1name=N't';"}},
           {D::kSqlServer,
            "x",
            std::nullopt,
            {"EXEC sys.sp_dropextendedproperty @name=N'MS_Description', @level0type=N'SCHEMA', @level0name=N's', "
             "@level1type=N'TABLE', @level1name=N't';"}},
           {D::kSqlite, std::nullopt, "y", {"-- SQLite has no table comments (t)."}},
       }) {
    // Calling front() on an empty list is undefined, so the cases that expect no statement get an
    // empty label.
    SCOPED_TRACE(c.expected.empty() ? "" : c.expected.front());
    EXPECT_EQ(build_comment_change_statement(c.dialect, "s", "t", c.before, c.after), c.expected);
  }
}

}  // namespace
}  // namespace quorvel::db::ddl
