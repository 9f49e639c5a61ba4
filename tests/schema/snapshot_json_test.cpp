/*
 * Pins down the JSON form of a schema snapshot in both directions. One sample snapshot is written
 * in the pretty and the compact layout, compared with a text laid out by hand, and read back to an
 * equal value. The reading tests then feed hand-written JSON to the text parser, which reports
 * where it stopped, and to the reader for already parsed values, which applies the same rules but
 * has no position to give. Error texts are compared literally, so changing their wording breaks
 * these tests.
 */
#include "schema/snapshot_json.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json.hpp"
#include "core/pretty_json.hpp"
#include "schema/snapshot_value.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema {
namespace {

// The values are picked for the writer's special cases: a set and an unset default value, a length
// list with an empty entry, a table without a definition and a view with one, and a connection id
// left unset. The default text mixes a tab, quotes, a non-ASCII letter and a control character.
// `\x01` has to stay at the end of the literal, because a hex escape swallows any hex digits that
// follow it.
SchemaSnapshot sample_snapshot() {
  return SchemaSnapshot{
      .version = 1,
      .exported_at = "2025-03-01T09:15:02.123+00:00",
      .db_type = db::DbType::kMariadb,
      .database = "shop",
      .tables = {{.schema = "shop",
                  .name = "orders",
                  .table_type = "BASE TABLE",
                  .columns = {{.name = "id", .data_type = "int", .is_primary_key = true, .is_auto_increment = true},
                              {.name = "note",
                               .data_type = "varchar(20)",
                               .is_nullable = true,
                               .default_value = "a\tb \"q\" ñ\x01"}},
                  .foreign_keys = {{.name = "fk_c", .columns = {"cid"}, .referenced_table = "c"}},
                  .indexes = {{.name = "ix", .columns = {"note", "id"}, .column_lengths = {std::nullopt, 10}}}},
                 {.schema = "shop", .name = "v", .table_type = "VIEW", .definition = "select 1"}}};
}

// The layout written out by hand: two spaces a level, one member a line,
// "[]" for empty lists, null for empty optionals, connectionId left out.
constexpr std::string_view kGoldenPretty = R"golden({
  "version": 1,
  "exportedAt": "2025-03-01T09:15:02.123+00:00",
  "dbType": "mariadb",
  "database": "shop",
  "tables": [
    {
      "schema": "shop",
      "name": "orders",
      "tableType": "BASE TABLE",
      "columns": [
        {
          "name": "id",
          "dataType": "int",
          "isNullable": false,
          "isPrimaryKey": true,
          "isAutoIncrement": true,
          "defaultValue": null
        },
        {
          "name": "note",
          "dataType": "varchar(20)",
          "isNullable": true,
          "isPrimaryKey": false,
          "isAutoIncrement": false,
          "defaultValue": "a\tb \"q\" ñ\u0001"
        }
      ],
      "foreignKeys": [
        {
          "name": "fk_c",
          "columns": [
            "cid"
          ],
          "referencedSchema": "",
          "referencedTable": "c",
          "referencedColumns": [],
          "onDelete": null,
          "onUpdate": null
        }
      ],
      "indexes": [
        {
          "name": "ix",
          "columns": [
            "note",
            "id"
          ],
          "isUnique": false,
          "isConstraint": false,
          "columnLengths": [
            null,
            10
          ]
        }
      ]
    },
    {
      "schema": "shop",
      "name": "v",
      "tableType": "VIEW",
      "columns": [],
      "foreignKeys": [],
      "indexes": [],
      "definition": "select 1"
    }
  ]
})golden";

TEST(SnapshotJson, PrettyLayoutMatchesTheGoldenTextByteForByte) {
  EXPECT_EQ(snapshot_pretty_json(sample_snapshot()), kGoldenPretty);
}

TEST(SnapshotJson, BothLayoutsReadBackToTheSameSnapshot) {
  const SchemaSnapshot snapshot = sample_snapshot();
  const std::string compact = snapshot_compact_json(snapshot);
  // A raw line break inside a string would be escaped, so finding none shows that the compact
  // layout adds no line breaks of its own.
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(core::pretty_json(compact), kGoldenPretty);  // the layouts differ in white space only
  EXPECT_EQ(parse_schema_snapshot(compact), snapshot);
  EXPECT_EQ(parse_schema_snapshot(snapshot_pretty_json(snapshot)), snapshot);
}

TEST(SnapshotJson, NestedPrettySnapshotIsIndentedOneLevelDeeper) {
  // The depth argument is for a snapshot embedded as a member of another object. At depth 1 the
  // opening brace is not indented, because it follows the key on the same line; members get four
  // spaces and the closing brace two.
  const std::string nested = snapshot_pretty_json(SchemaSnapshot{}, 1);
  EXPECT_EQ(nested, "{\n    \"version\": 1,\n    \"exportedAt\": \"\",\n    \"dbType\": \"postgresql\",\n"
                    "    \"database\": \"\",\n    \"tables\": []\n  }");
}

constexpr std::string_view kColumn = R"({"name":"c","dataType":"int","isNullable":true,"isPrimaryKey":false,"isAutoIncrement":false})";

// The table text is pasted in unchecked, which lets a case break exactly one rule inside an
// otherwise valid snapshot.
std::string snapshot_with_table(std::string_view table) {
  return std::string(R"({"version":1,"exportedAt":"","dbType":"sqlite","database":"","tables":[)") +
         std::string(table) + "]}";
}

// Goes one level deeper than `snapshot_with_table`: the column text becomes the only element of
// the `columns` list, and it may be an object or an array.
std::string snapshot_with_column(std::string_view column) {
  return snapshot_with_table(R"({"schema":"main","name":"t","tableType":"table","columns":[)" + std::string(column) +
                             "]}");
}

// Holds only the start of the expected message, since the position that follows would tie each
// case to the exact layout of its text.
struct RefusedCase {
  std::string name;
  std::string text;
  std::string message_start;
};

TEST(SnapshotJson, RefusesTextsThatBreakTheSnapshotRules) {
  // Each case departs from an accepted text in one respect. 4294967296 is 2 to the power of 32,
  // one more than a u32 can hold. A struct may also arrive as an array of its members in order,
  // which is why short arrays are refused by their length and not by their type: a column needs 6
  // elements, so 5 are too few. The enum may likewise be an object with one key, but then its
  // value has to be null.
  const std::vector<RefusedCase> cases = {
      {"version missing", R"({"exportedAt":"","dbType":"sqlite","database":"","tables":[]})",
       "missing field `version`"},
      {"version negative", R"({"version":-1,"exportedAt":"","dbType":"sqlite","database":"","tables":[]})",
       "invalid value: integer `-1`, expected u32"},
      {"version too large", R"({"version":4294967296,"exportedAt":"","dbType":"sqlite","database":"","tables":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"version with a fraction", R"({"version":1.5,"exportedAt":"","dbType":"sqlite","database":"","tables":[]})",
       "invalid type: floating point `1.5`, expected u32"},
      {"dbType in capitals", R"({"version":1,"exportedAt":"","dbType":"MySQL","database":"","tables":[]})",
       "unknown variant `MySQL`, expected one of `postgresql`, `mysql`, `mariadb`, `oracle`, `sqlserver`, `sqlite`"},
      {"dbType alias", R"({"version":1,"exportedAt":"","dbType":"mssql","database":"","tables":[]})",
       "unknown variant `mssql`"},
      {"dbType object with a value", R"({"version":1,"exportedAt":"","dbType":{"sqlite":1},"database":"","tables":[]})",
       "invalid type: integer `1`, expected unit"},
      {"dbType empty object", R"({"version":1,"exportedAt":"","dbType":{},"database":"","tables":[]})",
       "invalid value: map with no keys"},
      {"dbType two members",
       R"({"version":1,"exportedAt":"","dbType":{"sqlite":null,"mysql":null},"database":"","tables":[]})",
       "invalid value: map with several keys"},
      {"duplicate key", R"({"version":1,"version":1,"exportedAt":"","dbType":"sqlite","database":"","tables":[]})",
       "duplicate field `version`"},
      {"table without columns", snapshot_with_table(R"({"schema":"s","name":"t","tableType":"table"})"),
       "missing field `columns`"},
      {"indexes null",
       snapshot_with_table(R"({"schema":"s","name":"t","tableType":"table","columns":[],"indexes":null})"),
       "invalid type: null, expected a sequence"},
      {"column without isNullable",
       snapshot_with_column(R"({"name":"c","dataType":"int","isPrimaryKey":false,"isAutoIncrement":false})"),
       "missing field `isNullable`"},
      {"column without isPrimaryKey",
       snapshot_with_column(R"({"name":"c","dataType":"int","isNullable":false,"isAutoIncrement":false})"),
       "missing field `isPrimaryKey`"},
      {"column without isAutoIncrement",
       snapshot_with_column(R"({"name":"c","dataType":"int","isNullable":false,"isPrimaryKey":false})"),
       "missing field `isAutoIncrement`"},
      {"boolean as a number", snapshot_with_column(R"({"name":"c","dataType":"int","isNullable":1,"isPrimaryKey":false,"isAutoIncrement":false})"),
       "invalid type: integer `1`, expected a boolean"},
      {"column array of five", snapshot_with_column(R"(["c","int",true,false,false])"),
       "invalid length 5, expected struct ColumnInfo with 6 elements"},
      {"table array of three", snapshot_with_table(R"(["s","t","table"])"),
       "invalid length 3, expected struct SchemaSnapshotTable with 7 elements"},
      {"snapshot array of five", R"([1,"","sqlite","",null])",
       "invalid length 5, expected struct SchemaSnapshot with 6 elements"},
      {"foreign key empty array", snapshot_with_table(R"({"schema":"s","name":"t","tableType":"table","columns":[],"foreignKeys":[[]]})"),
       "invalid length 0, expected struct ForeignKeyInfo with 7 elements"},
      {"index empty array", snapshot_with_table(R"({"schema":"s","name":"t","tableType":"table","columns":[],"indexes":[[]]})"),
       "invalid length 0, expected struct IndexInfo with 5 elements"},
      {"column length negative", snapshot_with_table(R"({"schema":"s","name":"t","tableType":"table","columns":[],"indexes":[{"name":"i","columnLengths":[-1]}]})"),
       "invalid value: integer `-1`, expected u32"},
      {"column length fraction", snapshot_with_table(R"({"schema":"s","name":"t","tableType":"table","columns":[],"indexes":[{"name":"i","columnLengths":[1.5]}]})"),
       "invalid type: floating point `1.5`, expected u32"},
      {"text after the snapshot", R"({"version":1,"exportedAt":"","dbType":"sqlite","database":"","tables":[]} x)",
       "trailing characters"},
      {"array too long", R"([1,"","sqlite","",null,[],7])", "invalid length 7, expected fewer elements in array"},
  };
  for (const RefusedCase& refused : cases) {
    try {
      parse_schema_snapshot(refused.text);
      // `ADD_FAILURE` records the failure and lets the loop continue, so one run shows every case
      // that was wrongly accepted.
      ADD_FAILURE() << refused.name << ": was read";
    } catch (const core::JsonReadError& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.starts_with(refused.message_start)) << refused.name << ": " << message;
      // The text parser must add a position to its message; the value reader tested further down
      // must not.
      EXPECT_NE(message.find(" at line "), std::string::npos) << refused.name << ": " << message;
    }
  }
}

TEST(SnapshotJson, ReadsDefaultsAndTheOtherAcceptedForms) {
  // One text combines several tolerated forms: an unknown member is skipped, members come in any
  // order, a null definition counts as absent, and a column is given as an array of six. The index
  // array ["ix"] holds only a name, and the other members take their defaults, just as in the
  // object form `{"name":"iy"}`; an empty index array is refused above for lack of that name.
  const SchemaSnapshot read = parse_schema_snapshot(snapshot_with_table(
      R"({"comment":{"any":[1,2]},"tableType":"table","name":"t","schema":"s","definition":null,)"
      R"("columns":[["c","int",true,false,false,null]],"indexes":[["ix"],{"name":"iy"}],"foreignKeys":[{"name":"f"}]})"));
  // Needed before `tables[0]` is read, since indexing an empty vector is undefined.
  ASSERT_EQ(read.tables.size(), 1u);
  const SchemaSnapshotTable& table = read.tables[0];
  EXPECT_EQ(table.definition, std::nullopt);
  EXPECT_EQ(table.columns, (std::vector<db::ColumnInfo>{{.name = "c", .data_type = "int", .is_nullable = true}}));
  EXPECT_EQ(table.indexes, (std::vector<db::IndexInfo>{{.name = "ix"}, {.name = "iy"}}));
  EXPECT_EQ(table.foreign_keys, (std::vector<db::ForeignKeyInfo>{{.name = "f"}}));
  EXPECT_EQ(read.db_type, db::DbType::kSqlite);

  // The enum's object form, with its variant as the key and null as the value, reads the same as
  // the plain string.
  const SchemaSnapshot object_db_type = parse_schema_snapshot(
      R"({"version":7,"exportedAt":"","dbType":{"sqlite":null},"database":"d","connectionId":null,"tables":[]})");
  EXPECT_EQ(object_db_type.db_type, db::DbType::kSqlite);
  // The reader checks that the version fits its type but does not insist on 1, so a 7 is kept and
  // written back.
  EXPECT_EQ(object_db_type.version, 7u);
  EXPECT_EQ(object_db_type.connection_id, std::nullopt);
  // Writing settles on one form: the enum is a plain string again, and the null connection id,
  // read as absent, is left out.
  EXPECT_EQ(snapshot_compact_json(object_db_type),
            R"({"version":7,"exportedAt":"","dbType":"sqlite","database":"d","tables":[]})");
}

TEST(SnapshotJson, MessagesNameTheLineAndColumnWhereReadingStopped) {
  const std::string text = "{\n  \"version\": 1,\n  \"exportedAt\": 5,\n}";
  try {
    parse_schema_snapshot(text);
    FAIL() << "was read";
  } catch (const core::JsonReadError& error) {
    // Columns count from 1: two spaces, twelve characters of quoted key, a colon and a space put
    // the 5 at column 17. Reading stops there, so the stray comma before the closing brace is
    // never reached.
    EXPECT_EQ(std::string(error.what()), "invalid type: integer `5`, expected a string at line 3 column 17");
  }
  try {
    parse_schema_snapshot("{\"version\": 1}\n");
    FAIL() << "was read";
  } catch (const core::JsonReadError& error) {
    // A missing member is known only once the object ends, so the position is that of the closing
    // brace, the fourteenth character, and not that of the line break after it.
    EXPECT_EQ(std::string(error.what()), "missing field `exportedAt` at line 1 column 14");
  }
}

TEST(SnapshotJson, ValueReaderFollowsTheSameRulesWithoutAPosition) {
  // Null means that there is no snapshot and gives an empty result; other values that are not
  // snapshots, such as a number or a string, throw.
  EXPECT_EQ(snapshot_from_value(core::Json(nullptr)), std::nullopt);
  EXPECT_THROW(snapshot_from_value(core::Json(3)), core::JsonReadError);
  EXPECT_THROW(snapshot_from_value(core::Json("text")), core::JsonReadError);
  // This text is valid JSON, so the parse succeeds and the missing member is noticed only by the
  // snapshot reader on the next step.
  const core::Json value = core::parse_json(snapshot_with_column(R"({"name":"c","dataType":"int"})"));
  try {
    snapshot_from_value(value);
    FAIL() << "was read";
  } catch (const core::JsonReadError& error) {
    // Compared in full, not by its start, to show that nothing like " at line" follows: a parsed
    // value no longer knows where it stood in the text.
    EXPECT_EQ(std::string(error.what()), "missing field `isNullable`");
  }
  const SchemaSnapshot snapshot = sample_snapshot();
  EXPECT_EQ(snapshot_from_value(core::parse_json(snapshot_compact_json(snapshot))), snapshot);
}

TEST(SnapshotJson, WritesTheFileWithItsFoldersAndNoTrailingLineBreak) {
  testing::TempDir temp;
  // Neither "a" nor "b" exists yet, so the write succeeds only if it creates both folders.
  const auto path = temp.path() / "a" / "b" / "schema.snapshot.json";
  write_snapshot_to_path(path, sample_snapshot());
  // Binary mode keeps line breaks as they are on disk; text mode could translate them on Windows
  // and hide a difference.
  std::ifstream in(path, std::ios::binary);
  // The braces matter: with parentheses this line could be parsed as the declaration of a
  // function.
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The golden text ends with its closing brace, so equality also rules out a final line break.
  EXPECT_EQ(written, kGoldenPretty);
}

}  // namespace
}  // namespace quorvel::schema
