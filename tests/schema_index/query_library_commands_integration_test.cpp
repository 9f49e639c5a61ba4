// The query library commands over the real binary's standard input and
// output: reading, remembering and counting uses, the file forms that are
// set aside, the key that ignores case and blanks, the cap of 80, writers
// started together and a kill during saves.

#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "core/json.hpp"
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace query_library_commands_test {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::QuorvelProcess;
using testing::read_file_text;
using testing::write_file_text;

constexpr std::string_view kEmptyLibrary = R"({"version":1,"entries":[]})";

// Leaves "uses" out altogether when no count is given, which the commands must accept and read as
// zero for a new key.
Json entry(std::string_view concept_text, std::string_view kind, std::string_view sql, std::string_view saved_at,
           std::optional<std::uint32_t> uses = std::nullopt) {
  Json value{{"concept", concept_text}, {"kind", kind}, {"tables", Json::array({"public.orders"})},
             {"sql", sql}, {"savedAt", saved_at}};
  if (uses) value["uses"] = *uses;
  return value;
}

std::string id_args(std::string_view id) { return Json{{"connectionId", id}}.dump(); }
std::string remember_args(std::string_view id, const Json& value) {
  return Json{{"connectionId", id}, {"entry", value}}.dump();
}
std::string use_args(std::string_view id, std::string_view concept_text, std::string_view kind) {
  return Json{{"connectionId", id}, {"concept", concept_text}, {"kind", kind}}.dump();
}

class QueryLibraryCommands : public ::testing::Test {
 protected:
  fs::path folder(std::string_view id = "shop") { return app.data_dir() / "guest" / "schema-rag" / id; }
  fs::path file(std::string_view id = "shop") { return folder(id) / "query-library.json"; }
  Json library(std::string_view id = "shop") { return app.ok("ai_query_library", id_args(id)); }
  // The reply is null even when the entry was ignored, so tests must read the library or the file
  // to see what happened.
  void remember(const Json& value, std::string_view id = "shop") {
    EXPECT_EQ(app.ok("ai_remember_query", remember_args(id, value)), Json());
  }
  void use(std::string_view concept_text, std::string_view kind) {
    EXPECT_EQ(app.ok("ai_record_query_use", use_args("shop", concept_text, kind)), Json());
  }
  // Writes the file behind the running process, for contents that would take many calls to reach,
  // such as 80 entries or the largest count.
  void store(const Json& value) { write_file_text(file(), value.dump()); }
  std::vector<std::string> concepts() {
    std::vector<std::string> out;
    // The value needs a name: looping over library()["entries"] directly would leave the loop with
    // a reference into a destroyed temporary.
    const Json read = library();
    for (const Json& e : read["entries"]) out.push_back(e["concept"]);
    return out;
  }

  // Declared before the process, so the folder is removed only after the process object is gone.
  testing::TempDir home;
  QuorvelProcess app{home.path()};
};

TEST_F(QueryLibraryCommands, ANeverUsedConnectionReadsEmptyAndCreatesNothing) {
  EXPECT_EQ(library().dump(), kEmptyLibrary);
  use("revenue", "total");
  remember(entry("", "total", "select 1", "t"));
  // The ideographic space U+3000 counts as blank too, so this entry has no SQL. Like the one
  // without a concept it is ignored without an error, and before any folder is created.
  remember(entry("revenue", "total", " \t\u3000", "t"));
  EXPECT_FALSE(fs::exists(app.data_dir() / "guest" / "schema-rag"));
}

TEST_F(QueryLibraryCommands, RememberWritesTheCompactFileNewestFirstAndCountsUses) {
  remember(entry("revenue", "", "select sum(total) from orders", "2026-12-01T10:00:00.000Z", 5));
  // Missing tables, savedAt and uses become an empty list, an empty string and 0 in the file; the
  // unknown key "extra" is dropped.
  remember(Json{{"concept", "orders"}, {"kind", "count"}, {"sql", "select count(*) from orders"}, {"extra", 1}});
  EXPECT_EQ(read_file_text(file()),
            R"({"version":1,"entries":[{"concept":"orders","kind":"count","tables":[],"sql":"select count(*) from orders",)"
            R"("savedAt":"","uses":0},{"concept":"revenue","kind":"","tables":["public.orders"],)"
            R"("sql":"select sum(total) from orders","savedAt":"2026-12-01T10:00:00.000Z","uses":5}]})");
  // Counting changes only the number, 5 to 7: the entry keeps its place behind "orders" and its
  // savedAt. A key that is not stored changes nothing.
  use("revenue", "");
  use("revenue", "");
  use("nothing", "count");
  const Json after = library();
  EXPECT_EQ(after["entries"][0]["concept"], "orders");
  EXPECT_EQ(after["entries"][1]["uses"], 7);
  EXPECT_EQ(after["entries"][1]["savedAt"], "2026-12-01T10:00:00.000Z");
  // Remembering a key in the middle moves it to the front with its uses.
  remember(entry("Revenue", "", "select 2", "2026-12-02T00:00:00.000Z", 1));
  EXPECT_EQ(concepts(), (std::vector<std::string>{"Revenue", "orders"}));
  // The stored count of 7 wins over the 1 that was sent, and the two are not added; the spelling
  // of the concept comes from the new entry.
  EXPECT_EQ(library()["entries"][0]["uses"], 7);
  for (const auto& name : fs::directory_iterator(folder())) {
    EXPECT_EQ(name.path().filename(), "query-library.json");  // no temporary file left
  }
}

// The key ignores blanks at both ends and letter case, with the full
// lower-case mapping (a word-final capital sigma is the final form).
TEST_F(QueryLibraryCommands, TheKeyIgnoresCaseAndBlanksAtTheEnds) {
  struct Case {
    std::string_view stored_concept, stored_kind, sent_concept, sent_kind;
    bool same;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Revenue", "total", "  REVENUE\u00A0", "TOTAL\t", true},
           {"\u039F\u0394\u039F\u03A3", "k", "\u03BF\u03B4\u03BF\u03C2", "k", true},
           {"\u0130l", "k", "i\u0307L", "k", true},
           {"revenue", "total", "revenue", "sum", false},
           {"re venue", "total", "revenue", "total", false}}) {
    SCOPED_TRACE(c.sent_concept);
    fs::remove(file());
    remember(entry(c.stored_concept, c.stored_kind, "select 1", "a", 7));
    // Puts the entry under test in second place, so that a later move to the front can be seen.
    remember(entry("other", "x", "select 2", "b"));
    use(c.sent_concept, c.sent_kind);
    const Json counted = library();
    // For a matching key the 7 becomes 8, and the next remember moves that entry to the front with
    // its 8, leaving two entries. Otherwise the 7 stays and a third entry starts at 0.
    EXPECT_EQ(counted["entries"][1]["uses"], c.same ? 8 : 7);
    remember(entry(c.sent_concept, c.sent_kind, "select 3", "c"));
    const Json after = library();
    ASSERT_EQ(after["entries"].size(), c.same ? 2u : 3u);
    EXPECT_EQ(after["entries"][0]["concept"], c.sent_concept);
    EXPECT_EQ(after["entries"][0]["uses"], c.same ? 8 : 0);
    EXPECT_EQ(after["entries"][1]["concept"], "other");
  }
}

TEST_F(QueryLibraryCommands, UnparsableFilesAreSetAsideAndReadEmpty) {
  // Strict in both syntax and types: a trailing comma, a repeated key, a byte order mark or text
  // after the object is refused, and so are a missing "sql", a null concept and a count that is
  // negative, written as 1.0, or 4294967296, one more than 32 bits hold.
  for (const std::string_view text :
       {std::string_view(""), std::string_view(R"({"version":1,"entries":[],})"),
        std::string_view(R"({"entries":[{"concept":"a","kind":"b"}]})"),
        std::string_view(R"({"entries":[{"concept":"a","kind":"b","sql":"c","uses":-1}]})"),
        std::string_view(R"({"entries":[{"concept":"a","kind":"b","sql":"c","uses":4294967296}]})"),
        std::string_view(R"({"entries":[{"concept":"a","kind":"b","sql":"c","uses":1.0}]})"),
        std::string_view(R"({"version":1,"version":1})"), std::string_view("\xEF\xBB\xBF{}"),
        std::string_view(R"({} x)"), std::string_view(R"({"entries":[{"concept":null,"kind":"b","sql":"c"}]})")}) {
    SCOPED_TRACE(text);
    fs::create_directories(folder());
    write_file_text(file(), text);
    EXPECT_EQ(library().dump(), kEmptyLibrary);
    // A plain read is enough to move the file here, unlike the schema index, where only a writer
    // does so. Each round reuses the same .corrupt name, so the newest text replaces the one
    // before.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(read_file_text(folder() / "query-library.json.corrupt"), text);
  }
}

TEST_F(QueryLibraryCommands, AVersionlessFileReadsAsVersionZeroUntilTheNextRemember) {
  fs::create_directories(folder());
  // Key order and blanks around the object do not matter, and the unknown key "other" is gone
  // after the next save.
  write_file_text(file(), R"( {"entries":[{"sql":"s","kind":"k","concept":"c","other":[1]}]} )");
  EXPECT_EQ(library()["version"], 0);
  // The first call matches nothing; the second saves the file with its count raised to 1 but keeps
  // version 0. Only a remember writes version 1.
  use("nothing", "k");
  use("c", "k");
  EXPECT_EQ(read_file_text(file()),
            R"({"version":0,"entries":[{"concept":"c","kind":"k","tables":[],"sql":"s","savedAt":"","uses":1}]})");
  remember(entry("d", "k", "t", "x"));
  EXPECT_EQ(library()["version"], 1);

  write_file_text(file(), "{}");
  use("c", "k");
  // A save would have written out "version" and "entries", so the unchanged text shows that a use
  // without a match writes nothing.
  EXPECT_EQ(read_file_text(file()), "{}");
}

TEST_F(QueryLibraryCommands, UsesStayAtTheirLargestCount) {
  // This is the largest unsigned 32-bit value. One more would wrap to 0, so the count has to stop
  // here, also when a remember takes it over under the same key in other case.
  store(Json{{"version", 1}, {"entries", Json::array({entry("c", "k", "s", "x", 4294967295u)})}});
  use("c", "k");
  EXPECT_EQ(library()["entries"][0]["uses"], 4294967295u);
  remember(entry("C", "K", "s2", "y"));
  EXPECT_EQ(library()["entries"][0]["uses"], 4294967295u);
}

// 80 entries: a new unused entry pushes out the least used, older one; when
// all 80 were used, the new one is the one dropped.
TEST_F(QueryLibraryCommands, TheCapKeepsTheEightyMostUsedInTheirOrder) {
  Json entries = Json::array();
  for (int i = 0; i < 80; ++i) {
    const bool unused = i == 40;
    entries.push_back(entry("c" + std::to_string(i), "k", "s", unused ? "2026-01-01" : "2026-06-01", unused ? 0 : 1));
  }
  store(Json{{"version", 1}, {"entries", entries}});
  // The new entry makes 81. It and c40 both have 0 uses, so the older savedAt decides and c40
  // goes; the others keep their order behind the new one.
  remember(entry("new", "k", "s", "2026-12-01"));
  std::vector<std::string> expected{"new"};
  for (int i = 0; i < 80; ++i) {
    if (i != 40) expected.push_back("c" + std::to_string(i));
  }
  EXPECT_EQ(concepts(), expected);

  // Now c40 has one use but still the oldest date. Uses are compared before dates, so the new
  // entry with 0 uses loses in spite of its later date. The save still happens, as version 0
  // turning into 1 shows.
  entries[40]["uses"] = 1;
  store(Json{{"version", 0}, {"entries", entries}});
  remember(entry("dropped", "k", "s", "2026-12-01"));
  EXPECT_EQ(library(), (Json{{"version", 1}, {"entries", entries}}));

  // Equal in uses and savedAt: the one nearest the end goes.
  for (Json& e : entries) e["uses"] = 0, e["savedAt"] = "same";
  store(Json{{"version", 1}, {"entries", entries}});
  // All 81 tie at 0 uses and the same date. The new entry stands at the front, so c79 at the end
  // is dropped and c78 becomes the last.
  remember(entry("first", "k", "s", "same"));
  const std::vector<std::string> kept = concepts();
  ASSERT_EQ(kept.size(), 80u);
  EXPECT_EQ(kept.front(), "first");
  EXPECT_EQ(kept.back(), "c78");
}

TEST_F(QueryLibraryCommands, ArgumentsOfTheWrongShapeAreRefusedBeforeAnythingRuns) {
  EXPECT_EQ(app.err("ai_remember_query",
                    remember_args("shop", Json{{"concept", "c"}, {"sql", "select 1"}})),
            "invalid args `entry` for command `ai_remember_query`: missing field `kind`");
  Json negative = entry("c", "k", "s", "t");
  negative["uses"] = -1;
  // A search with rfind from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the message open.
  EXPECT_EQ(app.err("ai_remember_query", remember_args("shop", negative)).rfind("invalid args `entry`", 0), 0u);
  EXPECT_EQ(app.err("ai_record_query_use", Json{{"connectionId", "shop"}, {"concept", "c"}}.dump()),
            "invalid args `kind` for command `ai_record_query_use`: command ai_record_query_use missing required key kind");
  // The arguments have the right shape here, so the refusal comes from the store, which does not
  // take ".." as a folder name.
  EXPECT_EQ(app.err("ai_query_library", id_args("..")).rfind("Store error: ", 0), 0u);
  // An empty kind is a valid value; only a missing one is refused.
  remember(entry("c", "", "select 1", "t"));
  EXPECT_EQ(library()["entries"][0]["kind"], "");
}

// Remembers for two connections and a use count, started together, round
// after round: every change survives.
TEST_F(QueryLibraryCommands, WritersStartedTogetherLoseNothing) {
  remember(entry("seed", "k", "s", "t"), "a");
  constexpr int kRounds = 15;
  for (int round = 0; round < kRounds; ++round) {
    const std::string n = std::to_string(round);
    // All three are sent before any answer is read. The first and third change the same file of
    // "a", so a read and save without a common lock could lose one of them.
    const std::vector<int> calls{
        app.send_call("ai_remember_query", remember_args("a", entry("a" + n, "k", "s", n))),
        app.send_call("ai_remember_query", remember_args("b", entry("b" + n, "k", "s", n))),
        app.send_call("ai_record_query_use", use_args("a", "seed", "k"))};
    // Waiting for the whole round fixes the order between rounds. After 15 rounds "a" holds 16
    // entries, the newest first and "seed" last at index 15 with 15 uses.
    for (const int call : calls) ASSERT_TRUE(app.answer(call).ok);
  }
  const Json a = library("a");
  const Json b = library("b");
  ASSERT_EQ(a["entries"].size(), kRounds + 1u);
  ASSERT_EQ(b["entries"].size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(a["entries"][kRounds]["concept"], "seed");
  EXPECT_EQ(a["entries"][kRounds]["uses"], kRounds);
  EXPECT_EQ(a["entries"][0]["concept"], "a" + std::to_string(kRounds - 1));
  EXPECT_EQ(b["entries"][0]["concept"], "b" + std::to_string(kRounds - 1));
}

// A kill at any moment of a save leaves the old or the new file, whole.
TEST(QueryLibraryKill, TheFileStaysReadableWhenTheProcessIsKilledDuringSaves) {
  testing::TempDir home;
  // A fixed seed makes the chosen answers the same in each run; only the timing of the kill
  // varies.
  std::mt19937 random(11);
  for (int trial = 0; trial < 6; ++trial) {
    // Each trial starts a new process on the same home, so later trials work on the file that an
    // earlier kill left behind.
    QuorvelProcess app(home.path());
    std::vector<int> calls;
    for (int i = 0; i < 40; ++i) {
      // The text is different for each call, so each remember adds a new key and none replaces an
      // earlier one.
      const std::string n = std::to_string(trial) + "-" + std::to_string(i);
      calls.push_back(app.send_call("ai_remember_query", remember_args("shop", entry(n, "k", "s", n))));
    }
    // Killed right after one of the first answers, while later calls are
    // saving. Where the kill lands in a save is up to the scheduler; a later
    // answer would only add saves before it (and seconds), not other places.
    ASSERT_TRUE(app.answer(calls[random() % 4]).ok);
    ::kill(app.pid(), SIGKILL);
    app.finish();
    const fs::path folder = app.data_dir() / "guest" / "schema-rag" / "shop";
    if (!fs::exists(folder / "query-library.json")) continue;  // killed before the first save
    const Json library = core::parse_json(read_file_text(folder / "query-library.json"));
    EXPECT_EQ(library["version"], 1) << trial;
    EXPECT_FALSE(library["entries"].empty()) << trial;
    // A process that found a torn file from an earlier trial would have set it aside under this
    // name.
    EXPECT_FALSE(fs::exists(folder / "query-library.json.corrupt")) << trial;
  }
}

}  // namespace
}  // namespace query_library_commands_test
}  // namespace quorvel
