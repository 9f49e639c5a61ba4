/*
 * Checks how one line of JSON text becomes either a call or an invalid line that carries an id and
 * an error. Most tests build a line as text, pass it to `parse_incoming_line` and take the
 * expected alternative out of the returned variant with `std::get_if`, which gives null when the
 * other one is held. The last test goes to `core::parse_json` directly.
 */
#include "app/shell/transport_message.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/json.hpp"

namespace quorvel::app::shell {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Objects nested `depth` deep, each followed by a later key: the shape that
// made reading cost the square of the depth.
std::string nested_objects_with_later_keys(std::size_t depth) {
  // A depth of 2 gives `{"a":{"a":0,"b":1},"b":1}`: each level still has a key to read once its
  // nested value is done.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "0";
  for (std::size_t i = 0; i < depth; ++i) text += R"(,"b":1})";
  return text;
}

TEST(TransportMessage, LinesTooDeepOrWithANulByteAreRefusedUnderTheIdReadBeforeThem) {
  struct Case {
    std::string name;
    std::string line;
    std::string id_json;
    std::string error;
  };
  // The limit is spelled out here, whereas `NestingUpToTheLimitIsRead` takes it from
  // `core::kMaxJsonDepth`; the two must agree.
  const std::string too_deep = "invalid IPC message: nesting deeper than 1000 levels";
  // An id that is itself too deep comes back as `null`. A NUL refuses the line as a whole: id 1 is
  // dropped although it comes first, and 22 is the one-based place of the NUL after the 21 bytes
  // of the first call.
  for (const Case& c : std::initializer_list<Case>{
           {"deep args", R"({"id":1,"cmd":"ping","args":{"x":)" + nested_arrays(60'000) + "}}", "1", too_deep},
           {"deep id", R"({"id":)" + nested_arrays(100'000) + R"(,"cmd":"ping"})", "null", too_deep},
           {"deep objects with later keys", R"({"id":"k","cmd":"ping","args":)" + nested_objects_with_later_keys(20'000) + "}",
            R"("k")", too_deep},
           {"two calls joined by a NUL",
            std::string(R"({"id":1,"cmd":"ping"})") + '\0' + R"({"id":2,"cmd":"ping"})", "null",
            "invalid IPC message: syntax error at byte 22: a NUL byte is not allowed in JSON text"},
       }) {
    SCOPED_TRACE(c.name);
    const IncomingMessage message = parse_incoming_line(c.line);
    const auto* invalid = std::get_if<InvalidLine>(&message);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->id_json, c.id_json);
    EXPECT_EQ(invalid->error, c.error);
  }
}

TEST(TransportMessage, HalvesOfSurrogatePairsAreReadAsTheReplacementCharacter) {
  struct Case {
    std::string name;
    std::string escaped;  // as written inside the JSON string
    std::string read;     // the string's UTF-8 text
  };
  const std::string replacement = "\xEF\xBF\xBD";
  for (const Case& c : std::initializer_list<Case>{
           {"a high half at the end", R"(a\ud800)", "a" + replacement},
           {"a low half alone", R"(\udc00b)", replacement + "b"},
           {"a high half before a plain escape", R"(\uD800\u0041)", replacement + "A"},
           {"the halves in the wrong order", R"(\udc00\ud800)", replacement + replacement},
           {"a high half before a whole pair", R"(\ud83d\ud83d\ude00)", replacement + "\xF0\x9F\x98\x80"},
           {"a whole pair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
           {"an escaped backslash before u", R"(\\ud800)", R"(\ud800)"},
           {"an escaped quote before a half", R"(\"\ud800)", "\"" + replacement},
       }) {
    SCOPED_TRACE(c.name);
    const std::string text = "\"" + c.escaped + "\"";
    // The same text serves as key and as value, so both readings are checked.
    const IncomingMessage message =
        parse_incoming_line(R"({"id":3,"cmd":"echo","args":{)" + text + ":" + text + "}}");
    const auto* call = std::get_if<IncomingCall>(&message);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->id_json, "3");
    EXPECT_EQ(call->payload->dump(), core::Json::object({{c.read, c.read}}).dump());
  }
}

TEST(TransportMessage, LinesThatStopBeingJsonAreRefusedUnderTheIdReadBeforeTheFault) {
  struct Case {
    std::string line;
    std::string id_json;
  };
  // The id need not come first, nor be followed by a comma: in the fourth case 7 is already
  // complete when the fault is met.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"id":5,"cmd":"ping","args":{"x":tru}})", "5"},
           {R"({"id":"k","cmd":)", R"("k")"},
           {R"({"cmd":"ping","id":6,"args":[1,,2]})", "6"},
           {R"({"id":7 "cmd":"ping"})", "7"},
           {"not JSON at all", "null"},
       }) {
    SCOPED_TRACE(c.line);
    const IncomingMessage message = parse_incoming_line(c.line);
    const auto* invalid = std::get_if<InvalidLine>(&message);
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->id_json, c.id_json);
    EXPECT_TRUE(invalid->error.starts_with("invalid IPC message: parse error at line 1, column ")) << invalid->error;
  }
}

TEST(TransportMessage, NestingUpToTheLimitIsRead) {
  // The line object and "args" are two of the levels.
  const IncomingMessage message =
      parse_incoming_line(R"({"id":7,"cmd":"ping","args":{"x":)" + nested_arrays(core::kMaxJsonDepth - 2) + "}}");
  const auto* call = std::get_if<IncomingCall>(&message);
  ASSERT_NE(call, nullptr);
  const core::Json* level = &call->payload->at("x");
  std::size_t depth = 0;
  // The innermost array is empty and so not counted, which makes the count one less than the
  // arrays built: with a limit of 1000, 998 arrays give 997.
  for (; level->is_array() && !level->empty(); level = &level->front()) ++depth;
  EXPECT_EQ(depth, core::kMaxJsonDepth - 3);
}

TEST(TransportMessage, ObjectsKeepEveryMemberInOrderWhateverTheirDepth) {
  const core::Json read = core::parse_json(nested_objects_with_later_keys(3) + "\n");
  EXPECT_EQ(read.dump(), R"({"a":{"a":{"a":0,"b":1},"b":1},"b":1})");
  // A repeated key replaces nothing: both outer `k` members stay, in the order written.
  const core::Json repeated = core::parse_json(R"({"k":1,"k":{"k":[2,{"k":3}]}})");
  EXPECT_EQ(repeated.dump(), R"({"k":1,"k":{"k":[2,{"k":3}]}})");
}

}  // namespace
}  // namespace quorvel::app::shell
