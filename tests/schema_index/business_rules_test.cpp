/*
 * Saves and loads one connection's business rules in a temporary folder, comparing both the
 * returned store and the JSON text on disk. Saving returns the normalised store, and a later load
 * must equal it; loading also turns older lists of rules into the single text. Malformed content
 * and unusable connection ids end in an AppError.
 */
#include "schema_index/business_rules.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::write_file_text;

MemorySuggestion suggestion(std::string title, std::string body) {
  return MemorySuggestion{.title = std::move(title), .body = std::move(body)};
}

class BusinessRules : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "schema-rag" / "c1" / "business-rules.json"; }
  testing::TempDir dir;
  SchemaIndexState state;
};

TEST_F(BusinessRules, NormalisesSuggestionsAndWritesThePrettyLayout) {
  BusinessRulesStore store{.version = 1, .text = " rules "};
  // These 45, the folded pair counted once and the titled entry make 47. The cap of 40 drops the
  // first seven, so t7 leads, arbol sits at index 38 and the titled entry is last. The entry with
  // a blank body takes no place.
  for (int i = 0; i < 45; ++i) store.suggestions.push_back(suggestion("t" + std::to_string(i), "b"));
  store.suggestions.push_back(suggestion("Árbol", "Niño"));
  store.suggestions.push_back(suggestion("arbol", "nino"));  // folds to the same key: the later stays
  store.suggestions.push_back(suggestion("x", "  "));
  // A blank title is filled from the trimmed body, cut to 60 characters; blank table names are
  // removed.
  MemorySuggestion titled = suggestion(" ", "  " + std::string(70, 'y') + "  ");
  titled.tables = {"", " ", "s.t"};
  titled.question = "why?";
  store.suggestions.push_back(titled);
  // The last 80 of these stay, d20 to d99.
  for (int i = 0; i < 100; ++i) store.dismissed.push_back(suggestion("", "d" + std::to_string(i)));
  store.dismissed.push_back(suggestion("blank", " "));

  const BusinessRulesStore saved = save_business_rules_store(state, dir.path(), "c1", store);
  EXPECT_EQ(saved.version, 3u);
  EXPECT_EQ(saved.text, " rules ");
  ASSERT_EQ(saved.suggestions.size(), 40u);
  EXPECT_EQ(saved.suggestions.front().title, "t7");
  EXPECT_EQ(saved.suggestions[38].title, "arbol");
  EXPECT_EQ(saved.suggestions.back().title, std::string(60, 'y'));
  EXPECT_EQ(saved.suggestions.back().tables, std::vector<std::string>{"s.t"});
  ASSERT_EQ(saved.dismissed.size(), 80u);
  EXPECT_EQ(saved.dismissed.front().body, "d20");
  EXPECT_EQ(load_business_rules(dir.path(), "c1"), saved);

  BusinessRulesStore small{.text = "a"};
  small.suggestions.push_back(MemorySuggestion{.id = "i", .title = "t", .body = "b", .evidence = "e"});
  save_business_rules_store(state, dir.path(), "c1", small);
  // An absent question and an empty dismissed list leave no key, while empty strings and an empty
  // tables list are still written.
  EXPECT_EQ(read_file_text(file()),
            "{\n  \"version\": 3,\n  \"text\": \"a\",\n  \"suggestions\": [\n    {\n      \"id\": \"i\",\n"
            "      \"title\": \"t\",\n      \"body\": \"b\",\n      \"tables\": [],\n      \"source\": \"\",\n"
            "      \"evidence\": \"e\",\n      \"createdAt\": \"\"\n    }\n  ]\n}");
}

TEST_F(BusinessRules, LoadsOlderFormsAsText) {
  EXPECT_EQ(load_business_rules(dir.path(), "c1"), BusinessRulesStore{});
  struct Case {
    std::string file;
    std::string text;
  };
  // Text that is not blank wins over the rules. Otherwise each enabled, non-blank rule becomes a
  // section headed by what follows the dot in its first table, or by "Rule" without tables. Table
  // names missing from the rule's text are appended, so "first" gains both names and "names
  // sales.orders" gains none.
  const Case cases[] = {
      {R"({"version":1,"text":" kept ","rules":[{"text":"x"}]})", " kept "},
      {R"({"text":"  ","rules":[{"text":" first ","tables":["sales.orders","sales.refunds"]},)"
       R"({"text":"second","id":"skipped"}]})",
       "## orders\nfirst sales.orders sales.refunds\n\n## Rule\nsecond"},
      {R"([{"text":"off","enabled":false},{"text":"  "},{"text":"names sales.orders","tables":["sales.orders"]}])",
       "## orders\nnames sales.orders"},
      {R"([{"text":"t","tables":["sales."]}])", "## \nt sales."},
      {R"({"rules":[]})", ""},
  };
  for (const Case& c : cases) {
    write_file_text(file(), c.file);
    const BusinessRulesStore store = load_business_rules(dir.path(), "c1");
    EXPECT_EQ(store.text, c.text) << c.file;
    EXPECT_EQ(store.version, 3u);
  }
  // Repeated keys are refused instead of one of them winning, and so is text after the closing
  // brace.
  for (const std::string bad : {"", "  ", R"({"text":"a","text":"b"})", R"({"rules":[{"enabled":true,"enabled":false}]})",
                                R"({"text":1})", R"({} x)"}) {
    write_file_text(file(), bad);
    EXPECT_THROW(load_business_rules(dir.path(), "c1"), core::AppError) << bad;
  }
}

TEST_F(BusinessRules, RefusesIdsThatNameNoSingleFolder) {
  for (const std::string id : {"..", "../x", "a:b"}) {
    EXPECT_THROW(save_business_rules_store(state, dir.path(), id, BusinessRulesStore{}), core::AppError) << id;
  }
  // The id is checked before a folder is created.
  EXPECT_FALSE(fs::exists(dir.path() / "schema-rag"));
}

}  // namespace
}  // namespace quorvel::schema_index
