/*
 * Checks how personal values in text and JSON are swapped for numbered placeholders. A PiiSession
 * holds both directions of the mapping, and masking works on it in two ways: values already
 * assigned are matched, and detectors find new ones and add them to the session. What an earlier
 * call learned therefore changes what a later one finds, which is why many cases start from a
 * fresh session. The last tests cover JSON bodies, where position decides what is masked, and the
 * switch that turns masking on.
 */
#include "pii/mask.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/json.hpp"
#include "pii/privacy_settings.hpp"

namespace quorvel::pii {
namespace {

class MaskTest : public ::testing::Test {
 protected:
  // The result is dereferenced unchecked, so pass only values that are sure to get a placeholder.
  std::string placeholder(PiiKind kind, std::string_view value) { return *assign_pii_placeholder(session, kind, value); }
  std::string mask(std::string_view text) { return mask_known_values(session, text).first; }

  PiiSession session;
};

TEST_F(MaskTest, TrackedValuesAreFoundWholeAndLongestFirst) {
  const std::string ann = placeholder(PiiKind::kName, "Ann");
  const std::string ann_lee = placeholder(PiiKind::kName, "Ann Lee");
  const std::string mail = placeholder(PiiKind::kEmail, "Ana.Ruiz@Example.com");
  // The longer name wins where both fit. An underscore ends a word, so Ann is found in Ann_Lee but
  // not in Annual. Names match only in a spelling already seen, whereas an email address matches
  // in any case.
  for (const auto& [text, masked] : std::initializer_list<std::pair<std::string, std::string>>{
           {"Ann Lee called", ann_lee + " called"},
           {"(Ann) and Ann_Lee", "(" + ann + ") and " + ann + "_Lee"},
           {"Annual Joanne", "Annual Joanne"},
           {"ANN LEE or ann lee", "ANN LEE or ann lee"},
           {"write ana.ruiz@EXAMPLE.COM now", "write " + mail + " now"},
           {"", ""},
       }) {
    EXPECT_EQ(mask(text), masked) << text;
  }
}

TEST_F(MaskTest, EverySpellingSeenOfAValueIsMaskedAndTheFirstRestored) {
  const std::string ann_lee = placeholder(PiiKind::kName, "Ann Lee");
  // Assigning a second spelling gives back the same placeholder and adds that spelling to those
  // matched; "ann lee" was not assigned, so it stays.
  EXPECT_EQ(placeholder(PiiKind::kName, "ANN LEE"), ann_lee);
  EXPECT_EQ(mask("ANN LEE and Ann Lee"), ann_lee + " and " + ann_lee);
  EXPECT_EQ(mask("ann lee"), "ann lee");
  EXPECT_EQ(session.placeholder_values.at(ann_lee), "Ann Lee");
}

TEST_F(MaskTest, DetectorsFindAndTrackNewValues) {
  // The near misses differ by very little: one digit too many after the identity number, or a last
  // digit that breaks the check sum of the IBAN or card. These must come back unchanged, or
  // ordinary numbers would be masked.
  for (const auto& [text, kind_prefix, masked] : std::initializer_list<std::tuple<std::string, std::string, bool>>{
           {"ssn 123-45-6789 here", "idnum_", true},
           {"ssn 123-45-67890 here", "", false},
           {"pay GB82WEST12345698765432 now", "iban_", true},
           {"pay GB82WEST12345698765433 now", "", false},
           {"card 4111 1111 1111 1111 ok", "card_", true},
           {"card 4111 1111 1111 1112 ok", "", false},
           {"twelve 411111111111 digits", "", false},
           {"call +34 612 345 678 today", "phone_", true},
           {"write to x.y@mail.example.org", "email_", true},
       }) {
    // A new session for each case, so the first value found is numbered 1.
    PiiSession fresh;
    const std::string result = mask_known_values(fresh, text).first;
    if (masked) {
      EXPECT_NE(result.find(kind_prefix + "1"), std::string::npos) << text << " -> " << result;
    } else {
      EXPECT_EQ(result, text);
    }
  }
  PiiSession fresh;
  // The opening bracket stays outside the match and the closing one goes into the value, so
  // putting the value back still gives the original text.
  EXPECT_EQ(mask_known_values(fresh, "call (555) 123-4567").first, "call (phone_1");
  EXPECT_EQ(fresh.placeholder_values.at("phone_1"), "555) 123-4567");
}

TEST_F(MaskTest, AnAddressIsTakenWholeAndATelephoneNumberEvenAgainstAWord) {
  struct Case {
    std::string text;
    std::string masked;
    std::string value;  // of email_1, when one is made
  };
  // Some literals are split because a hex escape would otherwise run on into a following a or b,
  // which are hex digits too. In the last case the number follows a digit, where a placeholder
  // would not read back, so the text is left alone.
  for (const Case& c : std::initializer_list<Case>{
           {"escribe a jos\xC3\xA9.garc\xC3\xAD" "a@correo.es hoy", "escribe a email_1 hoy",
            "jos\xC3\xA9.garc\xC3\xAD" "a@correo.es"},
           {"caf\xC3\xA9" "bo@x.io", "email_1", "caf\xC3\xA9" "bo@x.io"},
           {"mail ann@x.io2 now", "mail email_1 now", "ann@x.io2"},
           {"see (ann@x.io).", "see (email_1).", "ann@x.io"},
           // A telephone number against a word is masked all the same; its
           // placeholder reads back beside letters, never beside digits.
           {"call+34 612 345 678", "callphone_1", ""},
           {"tel(555) 123-4567", "telphone_1", ""},
           {"tel: +34 612 345 678x", "tel: phone_1x", ""},
           {"n5+34 612 345 678", "n5+34 612 345 678", ""},
       }) {
    SCOPED_TRACE(c.text);
    PiiSession fresh;
    EXPECT_EQ(mask_known_values(fresh, c.text).first, c.masked);
    if (!c.value.empty()) {
      EXPECT_EQ(fresh.placeholder_values.at("email_1"), c.value);
    }
  }
  // A detected address never takes in a placeholder already put in.
  const std::string ann_lee = placeholder(PiiKind::kName, "Ann Lee");
  // The name is replaced first, which leaves its placeholder joined to the address by an
  // underscore; a detector taking the longest run would swallow both.
  EXPECT_EQ(mask("Ann Lee_bo@x.io"), ann_lee + "_email_1");
  EXPECT_EQ(session.placeholder_values.at("email_1"), "bo@x.io");
  const std::string phone = placeholder(PiiKind::kPhone, "+34 612 345 678");
  EXPECT_EQ(mask("tel+34 612 345 678, tel: +34 612 345 678."), "tel" + phone + ", tel: " + phone + ".");
}

// Rows of a tool result as the front end sends them to OpenAI: JSON text in
// a string, where values stand escaped, and values as keys of an object.
TEST_F(MaskTest, ValuesAreFoundEscapedInJsonTextAndAsKeysOfToolResults) {
  // The newline, quotes and backslash are each written differently once in JSON, so a plain search
  // for the value would miss them.
  const std::vector<std::pair<PiiKind, std::string>> values = {{PiiKind::kAddress, "12 Main St\nApt 4"},
                                                               {PiiKind::kName, "Ana \"Nan\" Lopez"},
                                                               {PiiKind::kAddress, "Backslash\\Lane 9"},
                                                               {PiiKind::kName, "Bo Chen"}};
  // Numbers count up for each kind on its own, in this order: address_1, name_1, address_2,
  // name_2.
  for (const auto& [kind, value] : values) placeholder(kind, value);
  core::Json rows = core::Json::object();
  rows["rows"] = core::Json::array();
  for (const auto& value : values) rows["rows"].push_back(core::Json::array({value.second}));
  rows["byName"] = core::Json{{"Bo Chen", 2}, {"Ana \"Nan\" Lopez", 3}};
  const std::string tool_result = rows.dump();
  // Here the rows are a string of JSON inside JSON, while the body below holds them as real
  // objects; both must end up the same.
  core::Json openai = core::Json{{"messages", core::Json::array({core::Json{{"role", "tool"}, {"content", tool_result}}})}};
  core::Json gemini = core::Json{
      {"contents", core::Json::array({core::Json{
                       {"parts", core::Json::array({core::Json{{"functionResponse", {{"name", "f"}, {"response", rows}}}}})}}})}};
  mask_json_value(session, openai);
  mask_json_value(session, gemini);
  const std::string sent = openai.dump() + gemini.dump();
  for (const auto& value : values) {
    // Looks for the value both as it is and in its escaped form, since either would give it away.
    EXPECT_EQ(sent.find(value.second), std::string::npos) << value.second;
    EXPECT_EQ(sent.find(core::Json(value.second).dump()), std::string::npos) << value.second;
  }
  // The JSON text stays JSON, with placeholders where the values stood.
  const core::Json masked_rows = core::parse_json(openai["messages"][0]["content"].get<std::string>());
  EXPECT_EQ(masked_rows["rows"].dump(), R"([["address_1"],["name_1"],["address_2"],["name_2"]])");
  EXPECT_EQ(masked_rows["byName"].dump(), R"({"name_2":2,"name_1":3})");
  EXPECT_EQ(gemini["contents"][0]["parts"][0]["functionResponse"]["response"], masked_rows);
}

TEST_F(MaskTest, ADetectedValueIsLaterFoundByTheMatcher) {
  core::Json body = core::parse_json(R"({"contents":[{"parts":[{"text":"mail me at bo@x.io"}]}]})");
  // The comma makes the masking run first, in place, and the copy is taken from the result.
  const core::Json first = (mask_json_value(session, body), body);
  core::Json again = core::parse_json(R"({"contents":[{"parts":[{"text":"mail me at BO@X.IO"}]}]})");
  mask_json_value(session, again);
  EXPECT_EQ(first.dump(), again.dump());
  // The second body spells the address in capitals, yet no new entry is made; masked_count still
  // rises with each replacement, to 2.
  EXPECT_EQ(session.value_placeholders.size(), 1u);
  EXPECT_EQ(session.masked_count, 2u);
}

TEST_F(MaskTest, ProtocolKeysAreSkippedOnlyAtTheirPlaces) {
  const std::string mail = placeholder(PiiKind::kEmail, "bo@x.io");
  // The same address stands at every place to tell them apart. Keys such as type, id, data and
  // signature belong to the protocol in some places, but inside args and response they are the
  // user's data and must be masked.
  core::Json body = core::parse_json(
      R"({"model":"bo@x.io","contents":[{"role":"bo@x.io","parts":[{"text":"bo@x.io","thoughtSignature":"bo@x.io"},)"
      R"({"inlineData":{"mimeType":"bo@x.io","data":"bo@x.io"}},)"
      R"({"functionCall":{"name":"f","args":{"id":"bo@x.io","type":"bo@x.io"}}},)"
      R"({"functionResponse":{"name":"f","response":{"data":[{"id":1,"email":"bo@x.io","signature":"bo@x.io"}]}}}]}],)"
      R"("tools":[{"functionDeclarations":[{"parameters":{"type":"bo@x.io"}}]}]})");
  mask_json_value(session, body);
  EXPECT_EQ(body.dump(),
            R"({"model":"bo@x.io","contents":[{"role":"bo@x.io","parts":[{"text":")" + mail + R"(","thoughtSignature":"bo@x.io"},)"
            R"({"inlineData":{"mimeType":"bo@x.io","data":"bo@x.io"}},)"
            R"({"functionCall":{"name":"f","args":{"id":")" + mail + R"(","type":")" + mail + R"("}}},)"
            R"({"functionResponse":{"name":"f","response":{"data":[{"id":1,"email":")" + mail + R"(","signature":")" + mail + R"("}]}}}]}],)"
            R"("tools":[{"functionDeclarations":[{"parameters":{"type":"bo@x.io"}}]}]})");
}

TEST(MaskJsonPayload, MasksOnlyWhileMaskingIsActive) {
  GuardedPiiSession guarded;
  const std::string body = R"({"messages":[{"role":"user","content":"bo@x.io"}]})";
  // Besides leaving the body alone, this call must not use up a number: the same address still
  // becomes email_1 once a connection with masking is registered.
  EXPECT_EQ(mask_json_payload(guarded, body), body);
  register_connection_privacy(guarded, "c1", PrivacySettings{.mask_pii = true});
  EXPECT_EQ(mask_json_payload(guarded, body), R"({"messages":[{"role":"user","content":"email_1"}]})");
}

}  // namespace
}  // namespace quorvel::pii
