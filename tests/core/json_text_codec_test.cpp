/*
 * Covers reading JSON text with errors that name a line and column, and laying out compact JSON
 * with indentation. The reader is tried on a bare string and on a small described record.
 */
#include "core/json_text_codec.hpp"

#include <gtest/gtest.h>

#include "core/pretty_json.hpp"

namespace quorvel::core {
namespace {

struct Pair {
  std::string name{};
  std::vector<std::uint32_t> values{};
};

constexpr auto record_description(const Pair*) {
  return describe_record<Pair>("Pair", required("name", &Pair::name), field("values", &Pair::values));
}

TEST(JsonTextCodec, DecodesEscapesIntoUtf8) {
  EXPECT_EQ(read_json_text_at_position<std::string>(R"("a\"\\\/\b\f\n\r\t\u00f1\u20ac\ud83d\ude00")"),
            "a\"\\/\b\f\n\r\t\xC3\xB1\xE2\x82\xAC\xF0\x9F\x98\x80");
  // A low surrogate without its high half has no code point, and a raw tab inside a string must be
  // escaped in JSON; both are refused.
  EXPECT_THROW(read_json_text_at_position<std::string>(R"("\ude00")"), JsonReadError);
  EXPECT_THROW(read_json_text_at_position<std::string>("\"tab\there\""), JsonReadError);
}

TEST(JsonTextCodec, SkipsUnknownMembersOfAnyShapeAndRefusesBrokenText) {
  // The skipped member contains the string "]}", so skipping has to recognise strings and not
  // merely count brackets.
  EXPECT_EQ(read_json_text_at_position<Pair>(R"( {"x":{"y":[1,{"z":null},"]}"]},"name":"n","values":[1,2]} )").values,
            (std::vector<std::uint32_t>{1, 2}));
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from one. In the last row the 0 at column 23 is already a whole number, so the 1
  // at column 24 stands where a comma or bracket is due. After a newline the end of the text is
  // column 0 of the next line.
  for (const Case& c : std::vector<Case>{
           {R"({"name":"n",})", "trailing comma at line 1 column 12"},
           {R"({"name" "n"})", "expected `:` at line 1 column 9"},
           {R"({"name":"n","values":[1 2]})", "expected `,` or `]` at line 1 column 25"},
           {"{\"name\":\"n\"\n", "EOF while parsing an object at line 2 column 0"},
           {R"({"name":"n","values":[01]})", "expected `,` or `]` at line 1 column 24"},
       }) {
    try {
      read_json_text_at_position<Pair>(c.text);
      ADD_FAILURE() << c.text << " was read";
    } catch (const JsonReadError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.text;
    }
  }
}

TEST(PrettyJson, LaysOutNestedContainersAndLeavesStringsAlone) {
  EXPECT_EQ(pretty_json(R"({"a":[],"b":{},"c":["x,{:}\"",1],"d":{"e":null}})"),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    \"x,{:}\\\"\",\n    1\n  ],\n  \"d\": {\n    \"e\": null\n  }\n}");
}

}  // namespace
}  // namespace quorvel::core
