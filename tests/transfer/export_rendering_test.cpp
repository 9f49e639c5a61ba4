/*
 * Pins the exact text that exported values take in INSERT literals, CSV and COPY fields and JSON,
 * along with quoted table names and the statement that empties a table first. Each table pairs a
 * cell, a form plus the text an engine delivers, with the expected output, and the same awkward
 * bytes recur so the engines can be compared. The functions under test are called directly,
 * without a database. JsonRowsWriter alone keeps state between calls: its rows go in one after
 * another, and append_end closes the array.
 */
#include "transfer/export_rendering.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::transfer {
namespace {

using db::EngineKind;

using db::ValueForm;

// The form decides how the text is read, so a boolean may arrive as "t", "1" or "true" depending
// on the engine. A null needs no text.
db::ValueCell cell(ValueForm form, std::string_view text = {}) { return {.form = form, .text = text}; }

// Bytes 00 27 5c 1a ff: a zero, a quote, a backslash, a control byte and one that is not valid
// UTF-8. The length is given because the string would otherwise end at the leading zero and be
// empty.
const std::string kAwkwardBytes{"\0'\\\x1a\xff", 5};

struct LiteralCase {
  db::ValueCell value;
  std::string literal;
};

void expect_literals(EngineKind engine, const std::vector<LiteralCase>& cases) {
  for (const LiteralCase& c : cases) {
    SCOPED_TRACE(c.literal);
    // Starts non-empty to show that the literal is appended and what was there before is kept.
    std::string out = "x";
    append_insert_literal(out, c.value, engine);
    EXPECT_EQ(out, "x" + c.literal);
  }
}

TEST(ExportInsertLiterals, PostgresReadsThemBackWhateverItsStringSetting) {
  // Text with a backslash takes the E'' form with the backslash doubled, which reads the same
  // whether or not standard_conforming_strings is on; other text stays in plain quotes. So a\b'c
  // becomes E'a\\b''c', and a line break is kept as it is. Non-finite numbers are quoted because
  // Postgres has no bare literal for them.
  expect_literals(EngineKind::kPostgres,
                  {
                      {cell(ValueForm::kNull), "NULL"},
                      {cell(ValueForm::kNumber, "-1.5e-07"), "-1.5e-07"},
                      {cell(ValueForm::kNonFiniteNumber, "-Infinity"), "'-Infinity'"},
                      {cell(ValueForm::kNonFiniteNumber, "NaN"), "'NaN'"},
                      {cell(ValueForm::kBoolean, "t"), "TRUE"},
                      {cell(ValueForm::kBoolean, "f"), "FALSE"},
                      {cell(ValueForm::kBinary, kAwkwardBytes), "decode('00275c1aff', 'hex')"},
                      {cell(ValueForm::kBinary, ""), "decode('', 'hex')"},
                      {cell(ValueForm::kText, "it's"), "'it''s'"},
                      {cell(ValueForm::kText, "a\\b'c\nd"), "E'a\\\\b''c\nd'"},
                      {cell(ValueForm::kText, ""), "''"},
                      {cell(ValueForm::kJsonDocument, R"("q\"x")"), R"(E'"q\\"x"')"},
                      {cell(ValueForm::kDate, "0044-03-15 BC"), "'0044-03-15 BC'"},
                      {cell(ValueForm::kTimestampWithZone, "2024-01-02 03:04:05.123456+02"),
                       "'2024-01-02 03:04:05.123456+02'"},
                  });
}

TEST(ExportInsertLiterals, MySqlEscapesWhatItsClientWouldMisread) {
  // The count of 12 keeps the zero byte inside the text. Zero, carriage return, line feed and 1a
  // become \0, \r, \n and \Z, the backslash and the quote are doubled. The number is the largest
  // unsigned 64-bit value, which would change if it passed through a signed integer or a double.
  expect_literals(EngineKind::kMySql,
                  {
                      {cell(ValueForm::kBoolean, "1"), "TRUE"},
                      {cell(ValueForm::kBinary, kAwkwardBytes), "X'00275c1aff'"},
                      {cell(ValueForm::kText, std::string_view("a\0b\\c'd\re\nf\x1a", 12)),
                       R"('a\0b\\c''d\re\nf\Z')"},
                      {cell(ValueForm::kTimestamp, "2024-01-02 03:04:05.000001"), "'2024-01-02 03:04:05.000001'"},
                      {cell(ValueForm::kJsonDocument, R"({"a": "\"x"})"), R"('{"a": "\\"x"}')"},
                      {cell(ValueForm::kNumber, "18446744073709551615"), "18446744073709551615"},
                  });
}

TEST(ExportInsertLiterals, SqlServerWritesMomentsInIsoForm) {
  // The space between date and time becomes T and the one before the offset goes, so "03:04:05.5
  // -05:30" ends as "T03:04:05.5-05:30". The N prefix keeps characters outside the database's code
  // page, such as ü, and the backslash needs no escape here.
  expect_literals(EngineKind::kSqlServer,
                  {
                      {cell(ValueForm::kBoolean, "1"), "1"},
                      {cell(ValueForm::kBoolean, "0"), "0"},
                      {cell(ValueForm::kBinary, kAwkwardBytes), "0x00275C1AFF"},
                      {cell(ValueForm::kBinary, ""), "0x"},
                      {cell(ValueForm::kText, "it's \\ ü"), "N'it''s \\ ü'"},
                      {cell(ValueForm::kDate, "2024-01-02"), "'2024-01-02'"},
                      {cell(ValueForm::kTimestamp, "2024-01-02 03:04:05.1234567"), "'2024-01-02T03:04:05.1234567'"},
                      {cell(ValueForm::kTimestampWithZone, "2024-01-02 03:04:05.5 -05:30"),
                       "'2024-01-02T03:04:05.5-05:30'"},
                  });
}

TEST(ExportInsertLiterals, OracleUsesTypedLiteralsAndItsBinaryDoubleNames) {
  // An Oracle DATE can carry a time, which the DATE literal cannot express: a bare day uses DATE
  // '...', a day with a time uses TO_DATE. Years below zero go through TO_DATE or TO_TIMESTAMP
  // with SYYYY, whose S reads the sign.
  expect_literals(EngineKind::kOracle,
                  {
                      {cell(ValueForm::kBoolean, "true"), "1"},
                      {cell(ValueForm::kBinary, kAwkwardBytes), "HEXTORAW('00275C1AFF')"},
                      {cell(ValueForm::kNonFiniteNumber, "Inf"), "BINARY_DOUBLE_INFINITY"},
                      {cell(ValueForm::kNonFiniteNumber, "-Inf"), "-BINARY_DOUBLE_INFINITY"},
                      {cell(ValueForm::kNonFiniteNumber, "Nan"), "BINARY_DOUBLE_NAN"},
                      {cell(ValueForm::kText, "it's"), "'it''s'"},
                      {cell(ValueForm::kDate, "2024-01-02"), "DATE '2024-01-02'"},
                      {cell(ValueForm::kDate, "2024-01-02 03:04:05"),
                       "TO_DATE('2024-01-02 03:04:05', 'SYYYY-MM-DD HH24:MI:SS')"},
                      {cell(ValueForm::kDate, "-4712-01-01"), "TO_DATE('-4712-01-01', 'SYYYY-MM-DD')"},
                      {cell(ValueForm::kTimestamp, "2024-01-02 03:04:05.123456789"),
                       "TIMESTAMP '2024-01-02 03:04:05.123456789'"},
                      {cell(ValueForm::kTimestampWithZone, "2024-01-02 03:04:05.5 +02:00"),
                       "TIMESTAMP '2024-01-02 03:04:05.5 +02:00'"},
                      {cell(ValueForm::kTimestamp, "-0001-01-01 00:00:00.5"),
                       "TO_TIMESTAMP('-0001-01-01 00:00:00.5', 'SYYYY-MM-DD HH24:MI:SS.FF')"},
                  });
}

TEST(ExportInsertLiterals, SqliteWritesBlobsAndInfinitiesAsItsDumpDoes) {
  // SQLite has no literal for infinity; 1e999 is beyond the range of a double and so is read as
  // one. The backslash is an ordinary character, and only the quote is doubled.
  expect_literals(EngineKind::kSqlite,
                  {
                      {cell(ValueForm::kBoolean, "0"), "0"},
                      {cell(ValueForm::kBinary, kAwkwardBytes), "X'00275c1aff'"},
                      {cell(ValueForm::kNonFiniteNumber, "Inf"), "1e999"},
                      {cell(ValueForm::kNonFiniteNumber, "-Inf"), "-1e999"},
                      {cell(ValueForm::kNumber, "0.30000000000000004"), "0.30000000000000004"},
                      {cell(ValueForm::kText, "a\\b'c"), "'a\\b''c'"},
                  });
}

TEST(ExportFields, CsvWritesEachEnginesOwnTextAndCopyEscapes) {
  struct Case {
    EngineKind engine;
    db::ValueCell value;
    std::string csv;
  };
  // Null and empty text look alike in CSV. "{1,NULL}" comes back without quotes despite its comma,
  // so quoting a field is not this function's work. MySQL bytes pass unchanged, while the other
  // engines write hex in their own style.
  for (const Case& c : std::vector<Case>{
           {EngineKind::kPostgres, cell(ValueForm::kNull), ""},
           {EngineKind::kPostgres, cell(ValueForm::kBoolean, "t"), "t"},
           {EngineKind::kPostgres, cell(ValueForm::kBinary, kAwkwardBytes), "\\x00275c1aff"},
           {EngineKind::kPostgres, cell(ValueForm::kText, "{1,NULL}"), "{1,NULL}"},
           {EngineKind::kPostgres, cell(ValueForm::kNonFiniteNumber, "-Infinity"), "-Infinity"},
           {EngineKind::kMySql, cell(ValueForm::kBinary, kAwkwardBytes), kAwkwardBytes},
           {EngineKind::kSqlServer, cell(ValueForm::kBinary, kAwkwardBytes), "0x00275C1AFF"},
           {EngineKind::kOracle, cell(ValueForm::kBinary, kAwkwardBytes), "00275C1AFF"},
           {EngineKind::kSqlite, cell(ValueForm::kBinary, kAwkwardBytes), "00275c1aff"},
           {EngineKind::kSqlite, cell(ValueForm::kNonFiniteNumber, "-Inf"), "-1e999"},
           {EngineKind::kSqlite, cell(ValueForm::kNumber, "1.5"), "1.5"},
       }) {
    SCOPED_TRACE(c.csv);
    std::string scratch;
    EXPECT_EQ(csv_field_text(c.value, c.engine, scratch), c.csv);
  }
  struct CopyCase {
    db::ValueCell value;
    std::string copy;
  };
  // In COPY, \N alone means null, so text that happens to read \N is written \\N. For the same
  // reason the \x before binary hex gets a second backslash: COPY removes one level before the
  // column reads the value. Tabs and line ends are escaped because they separate fields and rows.
  for (const CopyCase& c : std::vector<CopyCase>{
           {cell(ValueForm::kNull), "\\N"},
           {cell(ValueForm::kText, ""), ""},
           {cell(ValueForm::kText, "a\tb\\c\nd\re\"f"), "a\\tb\\\\c\\nd\\re\"f"},
           {cell(ValueForm::kText, "\\N"), "\\\\N"},
           {cell(ValueForm::kBinary, kAwkwardBytes), "\\\\x00275c1aff"},
           {cell(ValueForm::kJsonDocument, R"({"k": "q\"x"})"), R"({"k": "q\\"x"})"},
           {cell(ValueForm::kBoolean, "f"), "f"},
       }) {
    SCOPED_TRACE(c.copy);
    std::string out;
    append_copy_field(out, c.value);
    EXPECT_EQ(out, c.copy);
  }
}

TEST(ExportJson, WritesNumbersBooleansAndDocumentsAsJsonAndTheRestAsText) {
  struct Case {
    db::ValueCell value;
    std::string json;
  };
  // Numbers are copied digit by digit, as a double would round the long one and overflow on 1e400.
  // Documents lose their outer spaces and are laid out afresh, but commas, colons and brackets
  // inside strings such as "a,b:[c]" are left alone.
  for (const Case& c : std::vector<Case>{
           {cell(ValueForm::kNull), "null"},
           {cell(ValueForm::kNumber, "123456789012345678901234567890.5"), "123456789012345678901234567890.5"},
           {cell(ValueForm::kBoolean, "t"), "true"},
           {cell(ValueForm::kBoolean, "0"), "false"},
           {cell(ValueForm::kBinary, kAwkwardBytes), "\"00275c1aff\""},
           {cell(ValueForm::kNonFiniteNumber, "NaN"), "\"NaN\""},
           {cell(ValueForm::kText, ""), "\"\""},
           {cell(ValueForm::kText, "tab\t\"q\" \U0001F600"), "\"tab\\t\\\"q\\\" \U0001F600\""},
           {cell(ValueForm::kDate, "infinity"), "\"infinity\""},
           {cell(ValueForm::kJsonDocument, R"("str")"), R"("str")"},
           {cell(ValueForm::kJsonDocument, " 1e400 "), "1e400"},
           {cell(ValueForm::kJsonDocument, R"({"n": 123456789012345678901234567890, "e": [], "s": "a,b:[c]"})"),
            "{\n  \"n\": 123456789012345678901234567890,\n  \"e\": [],\n  \"s\": \"a,b:[c]\"\n}"},
       }) {
    SCOPED_TRACE(c.json);
    std::string out;
    append_json_value(out, c.value, "");
    EXPECT_EQ(out, c.json);
  }
}

TEST(ExportNames, QuoteTheTargetAndItsPreludePerEngine) {
  // Holds the quote characters of all the engines at once. Each engine must double only its own
  // closing one: SQL Server turns ] into ]] and leaves the double quote and the backtick.
  const db::TableRef table{.schema = "sa\"l`e]s", .name = "or]ders"};
  struct Case {
    EngineKind engine;
    std::string target;
    std::string prelude;
  };
  // SQLite has no TRUNCATE, so its prelude is a DELETE. The Postgres one also restarts identity
  // counters and, through CASCADE, empties tables whose foreign keys refer to this one.
  for (const Case& c : std::vector<Case>{
           {EngineKind::kPostgres, R"("sa""l`e]s"."or]ders")",
            "TRUNCATE TABLE \"sa\"\"l`e]s\".\"or]ders\" RESTART IDENTITY CASCADE;\n"},
           {EngineKind::kMySql, "`sa\"l``e]s`.`or]ders`", "TRUNCATE TABLE `sa\"l``e]s`.`or]ders`;\n"},
           {EngineKind::kOracle, R"("sa""l`e]s"."or]ders")", "TRUNCATE TABLE \"sa\"\"l`e]s\".\"or]ders\";\n"},
           {EngineKind::kSqlServer, "[sa\"l`e]]s].[or]]ders]", "TRUNCATE TABLE [sa\"l`e]]s].[or]]ders];\n"},
           {EngineKind::kSqlite, R"("sa""l`e]s"."or]ders")", "DELETE FROM \"or]ders\";\n"},
       }) {
    SCOPED_TRACE(static_cast<int>(c.engine));
    EXPECT_EQ(export_target_name(table, c.engine), c.target);
    EXPECT_EQ(truncate_prelude(table, c.engine), c.prelude);
  }
  // Without a table the name falls back to a fixed, unquoted one and there is no prelude. An empty
  // schema is not the same as no table: it is still written, as an empty quoted name.
  EXPECT_EQ(export_target_name(std::nullopt, EngineKind::kSqlServer), "exported_data");
  EXPECT_EQ(truncate_prelude(std::nullopt, EngineKind::kPostgres), "");
  EXPECT_EQ(export_target_name(db::TableRef{.schema = "", .name = "t"}, EngineKind::kMySql), "``.`t`");
}

TEST(JsonRowsWriter, PrettyPrintsRowsAndKeepsTheLastOfARepeatedName) {
  // "id" appears twice: the key keeps the place of the first column and takes the value of the
  // last, so 1 and 2 give "id": 2 at the top of the object.
  JsonRowsWriter writer({"id", "doc", "id", "note"});
  std::string out;
  writer.append_row(out, {cell(ValueForm::kNumber, "1"), cell(ValueForm::kJsonDocument, R"({"a":[1,{}],"b":[]})"),
                          cell(ValueForm::kNumber, "2"), cell(ValueForm::kText, "x")});
  // A row shorter than the header is filled with nulls. The 3 belongs to the first "id", but the
  // missing second one is the last and wins, so the object shows null.
  writer.append_row(out, {cell(ValueForm::kNumber, "3")});
  writer.append_end(out);
  EXPECT_EQ(out,
            "[\n"
            "  {\n"
            "    \"id\": 2,\n"
            "    \"doc\": {\n"
            "      \"a\": [\n"
            "        1,\n"
            "        {}\n"
            "      ],\n"
            "      \"b\": []\n"
            "    },\n"
            "    \"note\": \"x\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": null,\n"
            "    \"doc\": null,\n"
            "    \"note\": null\n"
            "  }\n"
            "]");
  // With no rows the brackets close on one line, so the writer has to know at the end whether a
  // row was written.
  JsonRowsWriter empty({"a"});
  std::string none;
  empty.append_end(none);
  EXPECT_EQ(none, "[]");
  JsonRowsWriter no_columns(std::vector<std::string>{});
  std::string bare;
  no_columns.append_row(bare, {});
  no_columns.append_end(bare);
  EXPECT_EQ(bare, "[\n  {}\n]");
}

TEST(JsonRowsWriter, NamesTheColumnAndRowOfAValueJsonCannotHold) {
  // Rows are counted from 1 over the writer's whole life. The good row is 1, the broken document
  // is in row 2, and the next failure reports row 3, so a row that failed still counts.
  JsonRowsWriter writer({"id", "doc"});
  std::string out;
  writer.append_row(out, {cell(ValueForm::kNumber, "1"), cell(ValueForm::kJsonDocument, "{}")});
  try {
    writer.append_row(out, {cell(ValueForm::kNumber, "2"), cell(ValueForm::kJsonDocument, "{\"a\":")});
    FAIL() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "Cannot export column \"doc\" of row 2: the value is not a JSON document");
  }
  try {
    // The byte e9 is é in Latin-1, but in UTF-8 it opens a three-byte sequence that never follows
    // here.
    writer.append_row(out, {cell(ValueForm::kText, "caf\xe9"), cell(ValueForm::kNull)});
    FAIL() << "no error";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), "Cannot export column \"id\" of row 3: the text is not UTF-8, which JSON cannot hold");
  }
}

}  // namespace
}  // namespace quorvel::transfer
