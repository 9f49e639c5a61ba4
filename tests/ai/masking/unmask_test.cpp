/*
 * Checks that placeholders such as email_1 turn back into the values held in a PII session, in
 * plain text, SQL, JSON, whole replies and streams. The fixture assigns a fixed set of values; its
 * unmask() handles a text in one piece and the stream() helper handles it in deltas. In SQL the
 * dialect decides where a literal ends and how a value is written into it. Stream tests look at
 * the pieces sent on the way as well as the joined text, since a possible placeholder at the end
 * of a delta has to wait. Two tests mask random texts and expect unmasking to give them back.
 */
#include "ai/masking/unmask.hpp"

#include <gtest/gtest.h>

#include <random>

#include "pii/mask.hpp"

namespace quorvel::ai {
namespace {

class UnmaskTest : public ::testing::Test {
 protected:
  // Numbers count up within each kind in the order of these calls, and the tests spell them out:
  // name_1 is O'Brien, name_2 is a\b, name_3 is say "hi". A new name goes after these, or the
  // expected texts shift.
  UnmaskTest() {
    auto session = pii::lock_pii_session(guarded);
    email = *pii::assign_pii_placeholder(*session, pii::PiiKind::kEmail, "ana@x.com");
    irish = *pii::assign_pii_placeholder(*session, pii::PiiKind::kName, "O'Brien");
    slashed = *pii::assign_pii_placeholder(*session, pii::PiiKind::kName, "a\\b");
    quoted = *pii::assign_pii_placeholder(*session, pii::PiiKind::kName, "say \"hi\"");
    // Twelve addresses reach a two-digit number: address_12 begins with the text of address_1,
    // which a stream may cut in between.
    for (int i = 0; i < 12; ++i) pii::assign_pii_placeholder(*session, pii::PiiKind::kAddress, "street " + std::to_string(i));
  }
  std::string unmask(std::string_view text, bool json_escape = false,
                     SqlTextDialect dialect = SqlTextDialect::kStandard) {
    // The session is locked for this one call and free again when the string is returned.
    return unmask_text_json(*pii::lock_pii_session(guarded), text, json_escape, dialect);
  }

  pii::GuardedPiiSession guarded;
  std::string email, irish, slashed, quoted;
};

TEST_F(UnmaskTest, RestoresKnownPlaceholdersOnly) {
  ASSERT_EQ(email, "email_1");
  ASSERT_EQ(irish, "name_1");
  // C3 A9 is an accented e, a letter, so it glues on either side and the placeholder stays. CC 81
  // is a combining accent, not a letter, so the name_1 before it is restored. A leading zero or an
  // unknown number also leaves the text as it is.
  for (const auto& [text, restored] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"Send it to EMAIL_1.", "Send it to ana@x.com."},
           {"email_01 xemail_1 email_1x email_99", "email_01 xemail_1 email_1x email_99"},
           {"no placeholder", "no placeholder"},
           {"(name_1)", "(O'Brien)"},
           // Only a letter or a digit glues a placeholder into a word.
           {"Ann_name_1_x and _email_1", "Ann_O'Brien_x and _ana@x.com"},
           {"\xC3\xA9name_1 name_1\xC3\xA9 name_1\xCC\x81", "\xC3\xA9name_1 name_1\xC3\xA9 O'Brien\xCC\x81"},
       }) {
    EXPECT_EQ(unmask(text), restored) << text;
  }
}

TEST_F(UnmaskTest, SqlLiteralsAreFoundByLexingWithTheConnectionsDialect) {
  constexpr SqlTextDialect kMy = SqlTextDialect::kMysql;
  constexpr SqlTextDialect kPg = SqlTextDialect::kPostgres;
  constexpr SqlTextDialect kMs = SqlTextDialect::kSqlServer;
  constexpr SqlTextDialect kLite = SqlTextDialect::kSqlite;
  constexpr SqlTextDialect kStd = SqlTextDialect::kStandard;
  constexpr SqlTextDialect kOra = SqlTextDialect::kOracle;
  struct Case {
    std::string sql;
    SqlTextDialect dialect;
    std::string restored;
  };
  // name_2 shows a value that can't always go in: the backslash of a\b would act as an escape
  // inside a MySQL literal, so the placeholder stays there, while in code under the standard
  // dialect the value is written unchanged. In the $1 row the dollar sign opens no body, so the
  // literal after it is still found.
  for (const Case& c : std::initializer_list<Case>{
           {"WHERE last = 'name_1'", kStd, "WHERE last = 'O''Brien'"},
           {"WHERE last LIKE '%name_1%'", kMy, "WHERE last LIKE '%O''Brien%'"},
           {"WHERE a = 'it''s' AND b = name_1", kPg, "WHERE a = 'it''s' AND b = O'Brien"},
           {"WHERE a = 'x\\'' AND b = 'name_1'", kMy, "WHERE a = 'x\\'' AND b = 'O''Brien'"},
           // In a standard string a backslash is a character: the literal ends
           // at its quote, and the placeholder after it stands in code.
           {"WHERE a = 'C:\\' AND b = name_1", kPg, "WHERE a = 'C:\\' AND b = O'Brien"},
           {"WHERE a = 'C:\\' AND b = 'name_1'", kMs, "WHERE a = 'C:\\' AND b = 'O''Brien'"},
           // PostgreSQL's escape strings do escape with a backslash.
           {"WHERE a = E'x\\'' AND b = 'name_1'", kPg, "WHERE a = E'x\\'' AND b = 'O''Brien'"},
           {"WHERE type='x\\' OR b = name_1", kStd, "WHERE type='x\\' OR b = O'Brien"},
           {"-- it's\nWHERE b = name_1", kStd, "-- it's\nWHERE b = O'Brien"},
           {"/* ' */ SELECT `o'k`, name_1", kMy, "/* ' */ SELECT `o'k`, O'Brien"},
           {"WHERE p = 'name_2'", kMy, "WHERE p = 'name_2'"},
           {"WHERE p = name_2", kStd, "WHERE p = a\\b"},
           // PostgreSQL dollar bodies: a quote inside one opens nothing
           // outside it; the body's own literals are still literals.
           {"SELECT $$it's$$, 'name_1'", kPg, "SELECT $$it's$$, 'O''Brien'"},
           {"SELECT $$name_1$$", kPg, "SELECT $$O'Brien$$"},
           {"AS $fn$ BEGIN RETURN 'name_1'; END $fn$; SELECT name_1", kPg,
            "AS $fn$ BEGIN RETURN 'O''Brien'; END $fn$; SELECT O'Brien"},
           {"SELECT $1, 'name_1'", kPg, "SELECT $1, 'O''Brien'"},
           // SQL Server and SQLite quote names in brackets.
           {"SELECT [it's] FROM t WHERE n = 'name_1'", kMs, "SELECT [it's] FROM t WHERE n = 'O''Brien'"},
           {"SELECT [it's] FROM t WHERE n = 'name_1'", kLite, "SELECT [it's] FROM t WHERE n = 'O''Brien'"},
           // MySQL: "#" comments and "..." strings, whose quote is doubled.
           {"# it's\nSELECT 'name_1'", kMy, "# it's\nSELECT 'O''Brien'"},
           {"SELECT \"name_3\"", kMy, "SELECT \"say \"\"hi\"\"\""},
           {"SELECT \"name_3\"", kPg, "SELECT \"say \"hi\"\""},
           // Oracle's q'<d>...<d>' literals: a quote inside is a character,
           // and nothing inside is doubled.
           {"SELECT q'[it's]' || 'name_1' FROM dual", kOra, "SELECT q'[it's]' || 'O''Brien' FROM dual"},
           {"SELECT Q'{name_1}', nq'!it's!', name_1 FROM dual", kOra, "SELECT Q'{O'Brien}', nq'!it's!', O'Brien FROM dual"},
           // A q that ends a word opens no such literal.
           {"SELECT uniq'[it' || 'name_1 ]'", kOra, "SELECT uniq'[it' || 'O''Brien ]'"},
       }) {
    EXPECT_EQ(unmask(c.sql, false, c.dialect), c.restored) << c.sql;
  }
  for (const auto& [type, dialect] : std::initializer_list<std::pair<std::string_view, SqlTextDialect>>{
           {"mariadb", kMy}, {"mysql", kMy}, {"postgresql", kPg}, {"sqlserver", kMs},
           {"oracle", SqlTextDialect::kOracle}, {"sqlite", kLite}, {"", kStd}}) {
    EXPECT_EQ(sql_text_dialect_for(type), dialect) << type;
  }
  // The last argument is what comes back when the value can't stand in that place, as with a NUL
  // or a line break in a quoted literal.
  const SqlPlace literal{.literal_quote = '\''};
  // The explicit length keeps the NUL and the b after it in the value; a plain C string would end
  // at the NUL.
  EXPECT_EQ(restore_value_in_context(literal, std::string_view("a\0b", 3), "name_9"), "name_9");
  EXPECT_EQ(restore_value_in_context(literal, "a\nb", "name_9"), "name_9");
  EXPECT_EQ(restore_value_in_context(SqlPlace{}, "a\nb", "name_9"), "a\nb");
  // The value contains the body's own tag, which would close the body after the a.
  EXPECT_EQ(restore_value_in_context(SqlPlace{.dollar_tag = "$$"}, "a$$b", "name_9"), "name_9");
  // Here only the closing pair ]' is refused; a single quote, a line break and a backslash pass
  // unchanged.
  const SqlPlace alternative{.alternative_quote_end = "]'"};
  EXPECT_EQ(restore_value_in_context(alternative, "it's\nC:\\", "name_9"), "it's\nC:\\");
  EXPECT_EQ(restore_value_in_context(alternative, "a]'b", "name_9"), "name_9");
}

TEST_F(UnmaskTest, JsonEscapingInsertsEscapedValues) {
  // The double quotes of name_3 get backslashes so that the JSON stays valid; the single quote of
  // name_1 needs none.
  EXPECT_EQ(unmask("{\"w\":\"name_3 and name_1\"}", true), "{\"w\":\"say \\\"hi\\\" and O'Brien\"}");
}

TEST_F(UnmaskTest, RepliesAreRestoredInContentArgumentsAndThoughts) {
  // The spaces in front of the content must survive. The first call's arguments are valid JSON and
  // come back compact, with the key name_1 restored as well as the values; the second call's are
  // not JSON and are restored as plain text.
  AiChatReply reply{.content = "  {\"to\":\"email_1\",\"who\":\"name_3\"}",
                    .tool_calls = std::vector<AiToolCall>{{"1", "send", R"({"to": "email_1", "n": [ "name_1" ], "name_1": 2})"},
                                                          {"2", "raw", "not json email_1"}},
                    .thought_summary = "Writing to email_1"};
  pii::clear_pii_session(guarded);  // masking inactive: placeholders are still restored
  const AiChatReply restored = unmask_chat_reply(guarded, reply, SqlTextDialect::kStandard);
  EXPECT_EQ(restored.content, "  {\"to\":\"ana@x.com\",\"who\":\"say \\\"hi\\\"\"}");
  EXPECT_EQ((*restored.tool_calls)[0].arguments, R"({"to":"ana@x.com","n":["O'Brien"],"O'Brien":2})");
  EXPECT_EQ((*restored.tool_calls)[1].arguments, "not json ana@x.com");
  EXPECT_EQ(restored.thought_summary, "Writing to ana@x.com");
}

// Feeds the deltas through one state and then flushes it. What the flush returns is in the result
// but not in sent, so sent shows what went out while the stream was still running.
std::string stream(pii::GuardedPiiSession& guarded, const std::vector<std::string>& deltas, std::vector<std::string>* sent = nullptr) {
  StreamUnmaskState state;
  std::string out;
  for (const std::string& delta : deltas) {
    std::string piece = unmask_stream_delta(guarded, state, delta);
    if (sent) sent->push_back(piece);
    out += piece;
  }
  return out + flush_stream_unmask(guarded, state);
}

TEST_F(UnmaskTest, StreamsHoldBackWhatCouldBeAPlaceholder) {
  std::vector<std::string> sent;
  // "ema" could be the start of email_1, so the first delta goes out without it.
  EXPECT_EQ(stream(guarded, {"Write to ema", "il_1 now"}, &sent), "Write to ana@x.com now");
  EXPECT_EQ(sent, (std::vector<std::string>{"Write to ", "ana@x.com now"}));
  sent.clear();
  // Even a whole email_1 waits at the end of a delta, since another digit or letter could follow.
  // It comes out with the flush and is therefore missing from sent.
  EXPECT_EQ(stream(guarded, {"the", " end email_1"}, &sent), "the end ana@x.com");
  EXPECT_EQ(sent, (std::vector<std::string>{"the", " end "}));
  // The longest placeholder, cut inside its number, is still held back whole.
  {
    auto session = pii::lock_pii_session(guarded);
    // Written straight into the map, because assign_pii_placeholder() picks the number itself.
    session->placeholder_values["address_200000"] = "Main St 1";
  }
  EXPECT_EQ(stream(guarded, {"at address_2000", "00."}), "at Main St 1.");
}

TEST_F(UnmaskTest, AnyCutOfAStreamGivesTheWholeText) {
  const std::string text = "Mail EMAIL_1, call name_1 or name_3; street address_12 and name_99 end";
  const std::string whole = unmask(text);
  // Both ends are included, so an empty first delta and an empty last one are tried too. A cut
  // inside address_12 shows the danger: letting address_1 go early would give "street 0" followed
  // by a 2 in place of "street 11".
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(stream(guarded, {text.substr(0, cut), text.substr(cut)}), whole) << cut;
  }
  // One byte per delta is the hardest split, as each placeholder has to be held over many calls.
  std::vector<std::string> bytes;
  for (char c : text) bytes.emplace_back(1, c);
  EXPECT_EQ(stream(guarded, bytes), whole);
}

TEST(MaskAndUnmask, UnmaskingAMaskedTextGivesItBack) {
  pii::GuardedPiiSession guarded;
  {
    auto session = pii::lock_pii_session(guarded);
    pii::assign_pii_placeholder(*session, pii::PiiKind::kName, "Ann Lee");
    pii::assign_pii_placeholder(*session, pii::PiiKind::kAddress, "Main St 1");
  }
  // Only the first two are assigned beforehand. "Annual" starts like a known name, and "email_"
  // and "name" start like placeholders; they have to come back whatever masking makes of them.
  const std::vector<std::string> words = {"Ann Lee", "Main St 1", "bo@x.io", "123-45-6789", "4111 1111 1111 1111",
                                          "email_", "name", "Annual", "(x)", "the", "caf\xC3\xA9", "7"};
  // The fixed seed gives the same texts at each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    // Gets 0 to 11 words, so the empty text can come up too.
    std::string text;
    // Words stand apart: a placeholder glued to a word character would not
    // read as one when the answer comes back.
    for (int i = random() % 12; i > 0; --i) text += words[random() % words.size()] + (random() % 2 ? " " : " \n ");
    // One lock covers both calls, and they need the same session: unmasking looks up the values
    // that masking replaced.
    auto session = pii::lock_pii_session(guarded);
    const std::string masked = pii::mask_known_values(*session, text).first;
    EXPECT_EQ(unmask_text_json(*session, masked, false, SqlTextDialect::kStandard), text) << masked;
  }
}

TEST(MaskAndUnmask, WordsGluedTogetherComeBackAsTheyWere) {
  pii::GuardedPiiSession guarded;
  {
    auto session = pii::lock_pii_session(guarded);
    pii::assign_pii_placeholder(*session, pii::PiiKind::kName, "Ann Lee");
    pii::assign_pii_placeholder(*session, pii::PiiKind::kAddress, "Main St 1");
  }
  // Leaves out "email_", "name" and "7" from the list above: with no space between words they
  // could spell a placeholder, such as email_7, that masking never wrote. The underscore and the
  // combining accent are here because they touch a value without gluing to it.
  const std::vector<std::string> words = {"Ann Lee", "Main St 1", "bo@x.io", "123-45-6789", "4111 1111 1111 1111",
                                          "Annual", "(x)", "the", "caf\xC3\xA9", "_", " ", "\xCC\x81", "."};
  std::mt19937 random(11);
  for (int round = 0; round < 500; ++round) {
    std::string text;
    for (int i = random() % 10; i > 0; --i) text += words[random() % words.size()];
    auto session = pii::lock_pii_session(guarded);
    const std::string masked = pii::mask_known_values(*session, text).first;
    EXPECT_EQ(unmask_text_json(*session, masked, false, SqlTextDialect::kStandard), text) << masked;
  }
}

TEST_F(UnmaskTest, AStreamedPlaceholderAfterAnUnderscoreIsHeldBack) {
  std::vector<std::string> sent;
  // The underscore after Ann does not glue, so "name_" may begin a placeholder and is held while
  // "Ann_" goes out.
  EXPECT_EQ(stream(guarded, {"Ann_name_", "1_x"}, &sent), "Ann_O'Brien_x");
  EXPECT_EQ(sent, (std::vector<std::string>{"Ann_", "O'Brien_x"}));
}

TEST(UnmaskGluedTelephone, ATelephonePlaceholderAgainstLettersIsRestoredOthersStay) {
  pii::GuardedPiiSession guarded;
  {
    auto session = pii::lock_pii_session(guarded);
    pii::assign_pii_placeholder(*session, pii::PiiKind::kPhone, "+34 612 345 678");
    pii::assign_pii_placeholder(*session, pii::PiiKind::kEmail, "a@x.io");
  }
  // Letters on either side don't stop a telephone placeholder, but a digit in front does, as in
  // 5phone_1. The email row shows that the exception does not reach other kinds.
  for (const auto& [text, restored] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"callphone_1 now", "call+34 612 345 678 now"},
           {"phone_1abc", "+34 612 345 678abc"},
           {"5phone_1 phone_1 2", "5phone_1 +34 612 345 678 2"},
           {"xemail_1 email_1x", "xemail_1 email_1x"},
       }) {
    EXPECT_EQ(unmask_text_json(*pii::lock_pii_session(guarded), text, false, SqlTextDialect::kStandard), restored)
        << text;
  }
  std::vector<std::string> sent;
  // The stream has to follow the same exception: "pho" is held although it stands inside the word
  // "callpho".
  EXPECT_EQ(stream(guarded, {"Help me callpho", "ne_1 now"}, &sent), "Help me call+34 612 345 678 now");
  EXPECT_EQ(sent, (std::vector<std::string>{"Help me call", "+34 612 345 678 now"}));
}

TEST(UnmaskWithoutPlaceholders, StreamsPassThrough) {
  pii::GuardedPiiSession empty;
  std::vector<std::string> sent;
  // With an empty session there is nothing to restore, so "ema" goes out at once, where the
  // fixture's session would hold it back.
  EXPECT_EQ(stream(empty, {"ema", "il_1"}, &sent), "email_1");
  EXPECT_EQ(sent, (std::vector<std::string>{"ema", "il_1"}));
}

}  // namespace
}  // namespace quorvel::ai
