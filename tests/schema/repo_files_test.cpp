/*
 * Checks the schema folder a project keeps under `db`: how it is prepared, how versions are
 * recorded in it and how they are listed again. The manifest `schema.versions.json` says which
 * versions exist, and a file in `versions`, found by number, supplies the details of one of them.
 * Some tests write through the library and inspect the raw files; others plant files by hand and
 * read them through the library. The calls that record a version or a baseline share the fixture's
 * `locks`, which is what lets two threads publish into one project and still get different
 * numbers.
 */
#include "schema/repo_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <functional>
#include <thread>

#include "core/app_error.hpp"
#include "schema/published_versions.hpp"
#include "schema/snapshot_json.hpp"
#include "store/writes.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema {
namespace {

namespace fs = std::filesystem;

// Turns a refusal into text that can be compared. Only `core::AppError` is caught, so an exception
// of another type escapes and fails the test by itself. A call that succeeds yields "no error",
// which makes a missing refusal visible in the failure message.
std::string store_error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::AppError& error) {
    return error.display();
  }
  return "no error";
}

// GoogleTest builds a new fixture object for each test, so the folder and the locks are not
// carried from one test to the next. The fixture does not prepare `app/db` itself: a test calls
// the library for that, or plants files there first.
class SchemaRepo : public ::testing::Test {
 protected:
  std::string project() const { return (temp.path() / "app").string(); }
  fs::path db() const { return temp.path() / "app" / "db"; }
  testing::TempDir temp;
  SchemaRepoLocks locks;
};

TEST_F(SchemaRepo, PathRuleAcceptsPosixFoldersAndRefusesWindowsOnes) {
  struct Case {
    std::string path;
    bool foreign;
  };
  // A drive letter is enough for refusal even with forward slashes, as in "c:/work/app", and so is
  // a single backslash. "//server/share/app" passes because it is also a valid POSIX path. The
  // entry with a zero byte needs the explicit length 3: built from the literal alone, the string
  // would end at the zero byte and become "a", an acceptable relative path.
  const std::vector<Case> cases = {
      {"/home/ana/app", false}, {"projects/app", false}, {"app", false}, {"//server/share/app", false},
      {"C:\\Work\\app", true},  {"c:/work/app", true},   {"\\\\server\\share", true}, {"app\\db", true},
      {"   ", true},            {"", true},              {std::string("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store::is_foreign_os_path(c.path), c.foreign) << c.path;
    // Only refused paths reach the preparation here: it would create the
    // others' folders.
    if (c.foreign) {
      EXPECT_EQ(store_error_text([&] { ensure_schema_repo(c.path); }),
                "Store error: " + std::string(kForeignOsPathMessage))
          << c.path;
    }
  }
  // The accepting side is exercised only inside the temporary folder, where creating directories
  // does no harm.
  ensure_schema_repo(project());
  EXPECT_TRUE(fs::exists(db() / "schema.snapshot.json"));
}

TEST_F(SchemaRepo, PreparationCreatesTheLayoutAndKeepsForeignEntries) {
  // These two files are in place before the first preparation, so the checks at the end of this
  // block show that creating the layout around them leaves their content as it was.
  testing::write_file_text(db() / "migrations" / "001_init.sql", "create table t (x int);");
  testing::write_file_text(db() / "schema.lock.json", "{}");
  const SchemaRepoPaths paths = open_schema_repo_paths(project());
  EXPECT_TRUE(fs::is_directory(paths.versions));
  // A fresh repository starts from a default-constructed snapshot in the pretty layout, not from
  // an empty file, so it can be parsed straight away.
  EXPECT_EQ(testing::read_file_text(paths.snapshot), snapshot_pretty_json(SchemaSnapshot{}));
  // The text is compared whole: `currentVersion` 0 with an empty list is the state before anything
  // is published, and there is no line break after the last brace.
  EXPECT_EQ(testing::read_file_text(paths.manifest), "{\n  \"version\": 1,\n  \"currentVersion\": 0,\n  \"versions\": []\n}");
  EXPECT_EQ(testing::read_file_text(db() / "migrations" / "001_init.sql"), "create table t (x int);");
  EXPECT_EQ(testing::read_file_text(db() / "schema.lock.json"), "{}");

  // Preparing an existing repository must not replace a file it finds, not even one that cannot be
  // parsed. The damage is reported later, by the reader, as a store error.
  testing::write_file_text(paths.snapshot, "not json");
  ensure_schema_repo(project());
  EXPECT_EQ(testing::read_file_text(paths.snapshot), "not json");
  EXPECT_TRUE(store_error_text([&] { read_schema_snapshot_file(paths.snapshot); }).starts_with("Store error: "));
}

TEST_F(SchemaRepo, VersionFilesAreNamedByTheirNumber) {
  // Numbers are padded with zeros to four digits, and longer ones are written in full: 42 gives
  // v0042, while 123456 keeps its six digits.
  EXPECT_EQ(version_file_name(0), "v0000.json");
  EXPECT_EQ(version_file_name(42), "v0042.json");
  EXPECT_EQ(version_file_name(123456), "v123456.json");
}

TEST_F(SchemaRepo, ListFindsVersionFilesByNumberNeverByTheManifestName) {
  ensure_schema_repo(project());
  // This decoy is a well-formed version file with one "add" operation. If the list followed the
  // manifest's file name, "intruder" and an add count of 1 would show up in the result.
  testing::write_file_text(temp.path() / "outside.json",
            R"({"version":9,"publishedAt":"x","publishedBy":"intruder","operations":[{"kind":"k","objectPath":"secret","label":"l","direction":"add","order":1}],"snapshot":{}})");
  // Both ways out of the `versions` folder are tried: version 1 climbs with a relative path and
  // version 2 names the decoy by its absolute path.
  testing::write_file_text(db() / "schema.versions.json",
            R"({"version":1,"currentVersion":2,"versions":[)"
            R"({"version":1,"publishedAt":"t1","publishedBy":"a","filename":"../../outside.json"},)"
            R"({"version":2,"publishedAt":"t2","publishedBy":"b","filename":")" +
                (temp.path() / "outside.json").string() + R"(","name":"second"}]})");
  const std::vector<PublishedVersionSummary> listed = list_published_versions(project());
  ASSERT_EQ(listed.size(), 2u);
  // No file exists under the numbered names, so the summaries hold just what the manifest says,
  // with counts and lists at their defaults. The manifest runs 1, 2 and the list comes back newest
  // first.
  EXPECT_EQ(listed[0], (PublishedVersionSummary{.version = 2, .published_at = "t2", .published_by = "b", .name = "second"}));
  EXPECT_EQ(listed[1], (PublishedVersionSummary{.version = 1, .published_at = "t1", .published_by = "a"}));
}

TEST_F(SchemaRepo, ListCountsFromHandWrittenVersionFilesAndSkipsTheirSnapshot) {
  ensure_schema_repo(project());
  // The manifest disagrees with the version file on time and publisher, so the expected summary
  // shows which source wins: the file gives "t1" and "ana", and the manifest gives the name, which
  // the file does not have.
  testing::write_file_text(db() / "schema.versions.json",
            R"({"version":1,"currentVersion":1,"versions":[{"version":1,"publishedAt":"t","publishedBy":"m","filename":"v0001.json","name":"from manifest"}]})");
  // The snapshot member is not a valid snapshot: the list never reads it.
  testing::write_file_text(db() / "versions" / "v0001.json", R"({"version":1,"publishedAt":"t1","publishedBy":"ana","statements":[],
    "operations":[
      {"kind":"a","objectPath":"sales.orders.total","label":"L1","direction":"add","sql":["CREATE TABLE a (x int); CREATE INDEX i ON a (x);"],"order":1},
      {"kind":"a","objectPath":"sales.orders","label":"L2","direction":"add","sql":["  CREATE TABLE a (x int)  "],"order":2},
      {"kind":"a","objectPath":"hr","label":"L3","direction":"remove","order":3},
      {"kind":"a","objectPath":"hr","label":"L4","direction":"modify","order":4},
      {"kind":"a","objectPath":"hr","label":"L5","direction":"Add","order":5}],
    "snapshot":{"not":"a snapshot"}})");
  const std::vector<PublishedVersionSummary> listed = list_published_versions(project());
  ASSERT_EQ(listed.size(), 1u);
  // The kind count goes by exact spelling: two "add", one "remove", and both "modify" and the
  // capitalised "Add" land in `modify_count`, giving 2. The first operation's SQL is split in two;
  // the second's, once trimmed and ended with a semicolon, equals the first statement and is
  // dropped. Affected objects are the part before the first dot, without repeats and in
  // alphabetical order, so "hr" precedes "sales" although it occurs later.
  EXPECT_EQ(listed[0], (PublishedVersionSummary{.version = 1,
                                                .published_at = "t1",
                                                .published_by = "ana",
                                                .name = "from manifest",
                                                .operations = {"L1", "L2", "L3", "L4", "L5"},
                                                .statements = {"CREATE TABLE a (x int);", "CREATE INDEX i ON a (x);"},
                                                .add_count = 2,
                                                .modify_count = 2,
                                                .remove_count = 1,
                                                .affected_objects = {"hr", "sales"}}));

  // A version file that exists but is cut short makes the whole list fail; it does not fall back
  // to the manifest entry as an absent file does.
  testing::write_file_text(db() / "versions" / "v0001.json", "{");
  EXPECT_TRUE(store_error_text([&] { list_published_versions(project()); }).starts_with("Store error: EOF"));
}

TEST(CollectOperationStatements, KeepsRoutineBodiesQuotedSemicolonsAndRefusalLinesWhole) {
  const std::vector<SchemaOperation> operations = {
      {.sql = {"CREATE PROCEDURE p() BEGIN UPDATE t SET x = 1; DELETE FROM t; END;"}},
      {.sql = {"INSERT INTO t VALUES ('a;b');", "", "   "}},
      {.sql = {"CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql;"}},
      {.sql = {"INSERT INTO t VALUES ('a;b')"}},
      {},
      {.sql = {" -- SQLite cannot drop the foreign key fk from t. Recreate the table without it.\n",
               "-- SQLite cannot drop the foreign key fk from t. Recreate the table without it."}},
  };
  // Six operations give four statements. Blank entries vanish, the unterminated INSERT gains a
  // semicolon and then matches the earlier one, and the two refusal lines become equal after
  // trimming. A refusal line is a SQL comment, so it gets no semicolon.
  EXPECT_EQ(collect_operation_statements(operations),
            (std::vector<std::string>{"CREATE PROCEDURE p() BEGIN UPDATE t SET x = 1; DELETE FROM t; END;",
                                      "INSERT INTO t VALUES ('a;b');",
                                      "CREATE FUNCTION f() RETURNS int AS $$ SELECT 1; $$ LANGUAGE sql;",
                                      "-- SQLite cannot drop the foreign key fk from t. Recreate the table "
                                      "without it."}));
}

TEST_F(SchemaRepo, BaselineIsWrittenOnceAndRecordedAsVersionZero) {
  const SchemaSnapshot live{.exported_at = "2026-01-01T00:00:00+00:00", .db_type = db::DbType::kSqlite, .database = "main"};
  // `version` is left at its default in the expected result, in keeping with a baseline being
  // version zero.
  EXPECT_EQ(establish_baseline(locks, project(), live, "user"),
            (PublishResult{.snapshot_updated = true, .was_baseline = true}));
  const std::string manifest = testing::read_file_text(db() / "schema.versions.json");
  const std::string version_zero = testing::read_file_text(db() / "versions" / "v0000.json");
  EXPECT_EQ(read_schema_snapshot_file(db() / "schema.snapshot.json"), live);
  EXPECT_EQ(read_version_file(db() / "versions" / "v0000.json").snapshot, live);
  EXPECT_EQ(read_versions_manifest(project()).versions.at(0).filename, "v0000.json");

  // The second call brings a different snapshot on purpose. It still reports a baseline but
  // updates nothing, and the byte comparisons below would catch even a rewritten timestamp.
  EXPECT_EQ(establish_baseline(locks, project(), SchemaSnapshot{.exported_at = "later"}, "user"),
            (PublishResult{.snapshot_updated = false, .was_baseline = true}));
  EXPECT_EQ(testing::read_file_text(db() / "schema.versions.json"), manifest);
  EXPECT_EQ(testing::read_file_text(db() / "versions" / "v0000.json"), version_zero);
}

TEST_F(SchemaRepo, RecordingKeepsVersionOrderAndOneEntryPerVersion) {
  for (std::uint32_t version : {0u, 1u, 2u, 5u}) {
    record_published_version(locks, project(), version, "t", "u", std::nullopt);
  }
  // Version 3 arrives after 5 and must be inserted between 2 and 5; version 2 arrives a second
  // time and must replace its entry.
  record_published_version(locks, project(), 3, "t3", "u3", "three");
  record_published_version(locks, project(), 2, "t2", "u2", "two");
  const VersionsManifest manifest = read_versions_manifest(project());
  std::vector<std::uint32_t> versions;
  for (const auto& entry : manifest.versions) versions.push_back(entry.version);
  EXPECT_EQ(versions, (std::vector<std::uint32_t>{0, 1, 2, 3, 5}));
  // The current version is the one recorded last, 2, not the highest one in the list, 5.
  EXPECT_EQ(manifest.current_version, 2u);
  EXPECT_EQ(manifest.versions[2], (VersionManifestEntry{.version = 2, .published_at = "t2", .published_by = "u2",
                                                        .filename = "v0002.json", .name = "two"}));
}

TEST_F(SchemaRepo, TwoWritersAtOnceGetTwoVersions) {
  establish_baseline(locks, project(), SchemaSnapshot{.exported_at = "t0"}, "user");
  // The vector has its final size before the threads start, so each writer stores into its own
  // element and nothing is reallocated meanwhile.
  std::vector<std::uint32_t> numbers(2);
  std::vector<std::thread> writers;
  for (std::size_t i = 0; i < 2; ++i) {
    // `i` is captured by value because the loop changes it while the threads run; the rest is
    // shared by reference and stays alive until the joins.
    writers.emplace_back([&, i] {
      numbers[i] = record_next_version(
          locks, project(),
          PublishedVersionRecord{.published_at = "t", .published_by = "writer " + std::to_string(i),
                                 .operations = {{.label = "op " + std::to_string(i), .direction = "add"}}});
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Either writer may come first, so the numbers are sorted and later checks do not tie a writer
  // to a version.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2}));
  const std::vector<PublishedVersionSummary> listed = list_published_versions(project());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].version, 2u);
  EXPECT_EQ(listed[1].version, 1u);
  // The third entry is the baseline. One "add" in each of the two newer versions gives 2, and
  // different publishers show that neither record replaced the other.
  EXPECT_EQ(listed[0].add_count + listed[1].add_count, 2u);
  EXPECT_NE(listed[0].published_by, listed[1].published_by);
  EXPECT_TRUE(fs::exists(db() / "versions" / "v0001.json"));
  EXPECT_TRUE(fs::exists(db() / "versions" / "v0002.json"));
}

TEST_F(SchemaRepo, ANewVersionNeverOverwritesAnExistingFile) {
  ensure_schema_repo(project());
  // The manifest is still empty, so the next number is 1, and its file name is already taken. The
  // refusal must leave both the file and the manifest as they were.
  testing::write_file_text(db() / "versions" / "v0001.json", "kept");
  EXPECT_EQ(store_error_text([&] { record_next_version(locks, project(), PublishedVersionRecord{}); }),
            "Store error: La versión 1 ya existe");
  EXPECT_EQ(testing::read_file_text(db() / "versions" / "v0001.json"), "kept");
  EXPECT_EQ(read_versions_manifest(project()).versions.size(), 0u);
}

TEST(NormalizeVersionName, TrimsDropsBlanksAndCutsLongNames) {
  EXPECT_EQ(normalize_version_name(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_version_name("   "), std::nullopt);
  EXPECT_EQ(normalize_version_name("  v1  "), "v1");
  // The limit is 120 characters, not bytes: 130 letters are cut to 120, while the 140 bytes below
  // are only 70 characters and stay whole.
  EXPECT_EQ(normalize_version_name(std::string(130, 'a')), std::string(120, 'a'));
  std::string accented;
  for (int i = 0; i < 70; ++i) accented += "ñ";  // 140 bytes, 70 characters
  EXPECT_EQ(normalize_version_name(accented), accented);
}

}  // namespace
}  // namespace quorvel::schema
