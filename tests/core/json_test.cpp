/*
 * Reads and writes C++ structs as JSON through constexpr descriptions that tie keys to member
 * pointers, and pins the exact output and error texts. The sample types carry such descriptions,
 * and read_json_text and to_json_text work from them. Refused input surfaces as JsonReadError,
 * whose text the tests compare. The last tests go below records, to string escaping, the array
 * writer and numbers.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>


namespace quorvel::core {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace json_test {

enum class Color { kRed, kGreenBlue };
// The pointer parameter only selects the overload by type; it has no name and is not read. The
// count 2 has to keep pace with the pairs listed.
constexpr auto enum_description(const Color*) {
  return describe_enum<Color, 2>("Color", {{{Color::kRed, "red"}, {Color::kGreenBlue, "greenBlue"}}});
}

// The members cover the kinds of field: name is required, port, color and tags fall back to the
// defaults given here, an empty note is written as null, and an empty hidden is left out. Adding a
// member also changes the "6 elements" in an expected message below.
struct Sample {
  std::string name{};
  std::uint16_t port = 22;
  std::optional<std::string> note{};
  Color color = Color::kRed;
  std::vector<std::string> tags{};
  std::optional<std::string> hidden{};
};
// This order is both the order of the written keys and the order of the elements when a record is
// read from an array, so moving an entry changes both.
constexpr auto record_description(const Sample*) {
  return describe_record<Sample>("Sample", required("name", &Sample::name), field("port", &Sample::port),
                                 field("note", &Sample::note), field("color", &Sample::color),
                                 field("tags", &Sample::tags), omit_if_none("hidden", &Sample::hidden));
}

// Turns the outcome of a read into text that one table can compare. An exception of another type
// is not caught here and fails the test.
std::string read_error(std::string_view text) {
  try {
    read_json_text<Sample>(text);
  } catch (const JsonReadError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(JsonRecord, ReadingRulesAndMessages) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // An integer outside the range, such as 70000 or -1 for an unsigned 16-bit port, is an invalid
  // value, whereas 1.5 and "22" are an invalid type. The array rows show both ends: an empty one
  // lacks the required name, and seven elements are one more than the six fields.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"port":1})", "missing field `name`"},
           {R"({"name":"a","name":"b"})", "duplicate field `name`"},
           {R"({"name":5})", "invalid type: integer `5`, expected a string"},
           {R"({"name":null})", "invalid type: null, expected a string"},
           {R"({"name":"a","port":70000})", "invalid value: integer `70000`, expected u16"},
           {R"({"name":"a","port":-1})", "invalid value: integer `-1`, expected u16"},
           {R"({"name":"a","port":1.5})", "invalid type: floating point `1.5`, expected u16"},
           {R"({"name":"a","port":"22"})", "invalid type: string \"22\", expected u16"},
           {R"({"name":"a","tags":[1]})", "invalid type: integer `1`, expected a string"},
           {R"({"name":"a","tags":{}})", "invalid type: map, expected a sequence"},
           {R"({"name":"a","color":"Red"})", "unknown variant `Red`, expected `red` or `greenBlue`"},
           {R"({"name":"a","color":5})", "invalid type: integer `5`, expected string or map"},
           {R"({"name":"a","color":{"red":1}})", "invalid type: integer `1`, expected unit"},
           {R"({"name":"a","color":{"red":null,"x":null}})", "invalid value: map, expected map with a single key"},
           {R"("text")", "invalid type: string \"text\", expected struct Sample"},
           {R"(true)", "invalid type: boolean `true`, expected struct Sample"},
           {R"([])", "invalid length 0, expected struct Sample with 6 elements"},
           {R"(["a",1,null,"red",[],null,7])", "invalid length 7, expected fewer elements in array"},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_error(c.json), c.error);
  }
}

// The unknown key extra holds nested values that the reader has to step over whole to reach name.
// An enum may also come as a map with one key and a null value.
TEST(JsonRecord, DefaultsOptionalsEnumsAndUnknownKeys) {
  const Sample sample = read_json_text<Sample>(
      R"({"extra":[1,"x",{"y":null}],"name":"db","note":null,"color":{"greenBlue":null}})");
  EXPECT_EQ(sample.name, "db");
  EXPECT_EQ(sample.port, 22);
  EXPECT_FALSE(sample.note.has_value());
  EXPECT_EQ(sample.color, Color::kGreenBlue);

  // Two elements fill name and port; the remaining fields keep their defaults, since an array may
  // stop once the required fields are there.
  const Sample from_array = read_json_text<Sample>(R"(["db",2200])");
  EXPECT_EQ(from_array.port, 2200);
  EXPECT_EQ(from_array.color, Color::kRed);
}

TEST(JsonRecord, WritesCompactJsonInDeclarationOrder) {
  Sample sample{.name = "a\"b", .port = 5, .color = Color::kGreenBlue, .tags = {"x"}};
  EXPECT_EQ(to_json_text(sample), R"({"name":"a\"b","port":5,"note":null,"color":"greenBlue","tags":["x"]})");
  // The text above had no hidden key because the member was empty; once set, it is written and
  // survives the round trip.
  sample.hidden = "h";
  EXPECT_EQ(read_json_text<Sample>(to_json_text(sample)).hidden, "h");
}

// A record whose fields partly live in a member record that others share.
struct Limits {
  std::uint16_t most = 0;
  std::vector<std::string> names{};
};
struct Holder {
  std::string id{};
  Limits limits{};
  bool flag = false;
};
// Fields of the shared part take two member pointers, first to the part and then to the member
// inside it. The tuples join in order, so the array form is id, most, names, flag.
constexpr auto record_description(const Holder*) {
  return describe_record_fields<Holder>(
      "Holder", std::tuple_cat(std::tuple{required("id", &Holder::id)},
                               std::tuple{field("most", &Holder::limits, &Limits::most),
                                          required("names", &Holder::limits, &Limits::names)},
                               std::tuple{field("flag", &Holder::flag)}));
}

TEST(JsonRecord, PartFieldsStandAtTheRecordsOwnLevel) {
  const Holder holder = read_json_text<Holder>(R"({"names":["a"],"id":"h","most":3,"flag":true})");
  EXPECT_EQ(holder.limits.most, 3);
  EXPECT_EQ(holder.limits.names, std::vector<std::string>{"a"});
  EXPECT_TRUE(holder.flag);
  EXPECT_EQ(to_json_text(holder), R"({"id":"h","most":3,"names":["a"],"flag":true})");
  EXPECT_EQ(read_json_text<Holder>(R"(["h",4,[]])").limits.most, 4);
  // A repeated key is noticed inside the shared part too. The member name limits is not a key of
  // the record, so it is skipped like an unknown one and that row succeeds.
  for (const auto& [json, error] : std::vector<std::pair<std::string_view, std::string_view>>{
           {R"({"id":"h"})", "missing field `names`"},
           {R"({"id":"h","names":[],"most":1,"most":2})", "duplicate field `most`"},
           {R"({"id":"h","names":[],"limits":{}})", "(no error)"}}) {
    SCOPED_TRACE(json);
    std::string got = "(no error)";
    try {
      read_json_text<Holder>(json);
    } catch (const JsonReadError& failure) {
      got = failure.what();
    }
    EXPECT_EQ(got, error);
  }
}

// The first text has something left after a complete value, the second ends before the value of
// name. A read that succeeded would return "(no error)" and fail the search for a position.
TEST(JsonRecord, TextMustHoldOneValue) {
  EXPECT_NE(read_error(R"({"name":"a"} x)").find("line 1"), std::string::npos);
  EXPECT_NE(read_error(R"({"name":)").find("line 1"), std::string::npos);
}

// Each invalid byte becomes its own U+FFFD (EF BF BD): ff fe gives two, and a lead byte cut off by
// the end of the text gives one.
TEST(JsonText, EscapesControlsAndReplacesInvalidUtf8) {
  EXPECT_EQ(json_string("a\n\t\x01\\ é"), "\"a\\n\\t\\u0001\\\\ é\"");
  EXPECT_EQ(json_string("bad \xff\xfe end"), "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"");
  EXPECT_EQ(json_string("cut \xC3"), "\"cut \xEF\xBF\xBD\"");
}

// Plain text is copied in runs; each case puts an escape or a replaced byte
// at a run's edge.
TEST(JsonText, EscapesAtTheEdgesOfPlainRuns) {
  // ED A0 80 encodes a surrogate and C0 AF is overlong, so neither is valid UTF-8 and they give
  // three and two replacements. Some literals are split because a following letter such as b would
  // otherwise be taken into the hex escape.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"\"", R"("\"")"},
      {"\"\"", R"("\"\"")"},
      {"\"mid\"", R"("\"mid\"")"},
      {"ab\\", R"("ab\\")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},
      {"\xF0\x9F\x98\x80x", "\"\xF0\x9F\x98\x80x\""},
      {"a\xED\xA0\x80q", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDq\""},
      {"\xC0\xAFz", "\"\xEF\xBF\xBD\xEF\xBF\xBDz\""},
      {"\xC3\xA9\n\xC3\xA9", "\"\xC3\xA9\\n\xC3\xA9\""},
      {"01234567\"9abcdef\x01xyz", "\"01234567\\\"9abcdef\\u0001xyz\""},
      {"0123456\xC3\xA9" "bcdefgh\\", "\"0123456\xC3\xA9" "bcdefgh\\\\\""},
      {"abcdefgh\x7f\x20\x1f\x80" "abcdefgh", "\"abcdefgh\x7f \\u001f\xEF\xBF\xBD" "abcdefgh\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_string(text), expected) << text;
  // Starts with a bracket to show that appending keeps what the string already holds.
  std::string out = "[";
  append_json_string(out, "x\ty");
  EXPECT_EQ(out, "[\"x\\ty\"");
}

// The writer supplies brackets and commas itself; add_raw takes text that is already JSON and puts
// it in without quoting.
TEST(JsonArrayWriter, StreamsElements) {
  std::string out;
  JsonArrayWriter array(out);
  array.add(std::string("a"));
  array.add_raw("{\"k\":1}");
  array.add(std::uint32_t{7});
  array.finish();
  EXPECT_EQ(out, R"(["a",{"k":1},7])");
}

// A whole float keeps ".0", so it still looks like a float, and NaN, which JSON cannot express,
// becomes null.
TEST(JsonNumbers, FloatsKeepAFractionPart) {
  EXPECT_EQ(to_json_text(2.0), "2.0");
  EXPECT_EQ(to_json_text(0.1), "0.1");
  EXPECT_EQ(to_json_text(std::nan("")), "null");
}

}  // namespace json_test
}  // namespace quorvel::core
