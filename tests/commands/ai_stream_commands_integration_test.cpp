// The streamed assistant round over the real binary's stdio, against a fake
// cloud on loopback: live events, the reply, masking, cancels.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/cloud_vault.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace {

using core::Json;
using fakes::FakeHttpChunk;
using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using testing::QuorvelProcess;
using namespace std::chrono_literals;

// The tests script a fake cloud's event stream, start the program, send a chat turn and compare
// three things: the channel messages that arrived while it ran, the final answer and the request
// the cloud received. Small builders write the provider's stream events and the call's arguments;
// run_turn and finish_turn collect the answer together with its messages. Timing is steered
// without sleeps: a chunk can wait for a named release or a step can hang, and the tests wait for
// a message or a recorded request before they cancel or disconnect. Scripted steps are consumed in
// order of arrival, so tests with several turns wait for one group's requests before sending the
// next.
constexpr const char* kStreamPath = "/ai/proxy/stream";
constexpr int kChannel = 7;

// One piece of streamed text as the model sends it.
struct Piece {
  std::string type;  // "delta" or "thought"
  std::string text;
};

// The blank line ends the event; without it the next event's data would run into this one.
std::string sse(const std::string& json) { return "data: " + json + "\n\n"; }

std::string openai_piece(const std::string& text) {
  // Dumping the text as a JSON value adds the quotes and escapes, so pieces may hold quotes,
  // newlines or backslashes.
  return sse(R"({"choices":[{"delta":{"content":)" + Json(text).dump() + "}}]}");
}

std::string openai_end() {
  // The stream closes in three events: the finish reason, then the token counts with an empty
  // choices list, then the [DONE] mark. A reader must cope with an event that has no choice in it.
  return sse(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})") +
         sse(R"({"choices":[],"usage":{"prompt_tokens":11,"completion_tokens":7}})") + sse("[DONE]");
}

std::string gemini_piece(const Piece& piece) {
  Json part = {{"text", piece.text}};
  // Thought and answer pieces differ only in this flag; an answer piece leaves it out.
  if (piece.type == "thought") part["thought"] = true;
  return sse(Json{{"candidates", Json::array({Json{{"content", Json{{"role", "model"}, {"parts", Json::array({part})}}}}})}}
                 .dump());
}

std::string gemini_end() {
  // Here one event carries both the finish reason and the counts, with an empty parts list. The
  // counts, 11 and 7, are the same as in openai_end.
  return sse(R"({"candidates":[{"content":{"role":"model","parts":[]},"finishReason":"STOP"}],)"
             R"("usageMetadata":{"promptTokenCount":11,"candidatesTokenCount":7}})");
}

std::string request_args(const std::string& provider, const std::string& message, const std::string& request_id) {
  const Json request = {{"provider", provider},
                        {"model", provider == "openai" ? "gpt-4.1-mini" : "gemini-2.5-flash"},
                        {"action", "freeform"},
                        {"messages", Json::array({Json{{"role", "user"}, {"content", message}}})},
                        {"schemaContext", ""},
                        {"dbType", "sqlite"},
                        {"language", "en"}};
  // The channel travels as text, "__CHANNEL__:7" for kChannel. The requestId is the name under
  // which ai_chat_cancel finds the turn.
  return Json{{"request", request}, {"onEvent", "__CHANNEL__:" + std::to_string(kChannel)}, {"requestId", request_id}}
      .dump();
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The channel's messages of one kind, joined.
std::string joined(const std::vector<Json>& messages, const std::string& type) {
  std::string text;
  for (const Json& message : messages) {
    if (message.at("type") == type) text += message.at("text").get<std::string>();
  }
  return text;
}

// Every message is whole consecutive pieces of one kind, in stream order,
// sent once 48 bytes or more were pending (so what came before its last
// piece is under 48 bytes); together they are every piece.
void expect_coalesced(const std::vector<Json>& messages, const std::vector<Piece>& pieces) {
  // `at` runs on across the messages and is never reset, so a lost, repeated or reordered piece
  // shows up as a mismatch.
  std::size_t at = 0;
  for (const Json& message : messages) {
    ASSERT_EQ(keys_of(message), (std::vector<std::string>{"type", "text"}));
    const std::string type = message.at("type").get<std::string>();
    const std::string text = message.at("text").get<std::string>();
    std::string taken;
    std::size_t before_last = 0;
    // Takes whole pieces until they cover the message. If a message ended inside a piece, `taken`
    // would come out longer than `text` and the comparison below would fail.
    while (taken.size() < text.size()) {
      ASSERT_LT(at, pieces.size()) << text;
      ASSERT_EQ(pieces[at].type, type) << text;
      // With pieces "word0. ", "word1 ", "word2 " and so on, the first seven add up to 45 bytes
      // and the eighth makes 51. A message of those eight has 45 here and passes; one that also
      // took the ninth would have 51 and fail. Shorter messages pass too, since only the upper
      // bound is checked.
      before_last = taken.size();
      taken += pieces[at++].text;
    }
    EXPECT_EQ(taken, text);
    EXPECT_LT(before_last, 48u) << text;
  }
  // Catches pieces left over at the end, which the loop alone would not notice.
  EXPECT_EQ(at, pieces.size());
}

struct TurnOutcome {
  testing::CallAnswer answer{};
  std::vector<Json> messages{};
};

class AiChatStream : public ::testing::Test {
 protected:
  // A separate call and not part of a constructor, because some tests use a home of their own or a
  // profile that is signed out. It has to come before the process is started.
  void sign_in() { testing::sign_in_binary_profile(home.path(), "u-1", "token-a", "token-r"); }

  // Waits for the answer of call `id`, then for the events still on their
  // way: the coalescing thread may finish after the answer. `taken` are the
  // round's messages the test has read already.
  TurnOutcome finish_turn(QuorvelProcess& app, int id, std::vector<Json> taken = {}) {
    TurnOutcome outcome{.answer = app.answer(id), .messages = std::move(taken)};
    // Messages already received are added behind those in `taken`, which keeps stream order.
    for (Json& message : app.channel_messages(kChannel)) outcome.messages.push_back(std::move(message));
    // A failed call has an error as its value, with no reply text to tell how many events are
    // still due.
    if (!outcome.answer.ok) return outcome;
    const Json& reply = outcome.answer.value;
    const std::string thoughts = reply.contains("thoughtSummary") ? reply["thoughtSummary"].get<std::string>() : "";
    // The reply's own lengths say when to stop: reading goes on until the delta and thought texts
    // are each as long as their part of the reply. If no further message comes, the loop ends and
    // the caller's comparison reports the gap.
    while (joined(outcome.messages, "delta").size() < reply.at("content").get<std::string>().size() ||
           joined(outcome.messages, "thought").size() < thoughts.size()) {
      std::optional<Json> next = app.next_channel_message(kChannel);
      if (!next) break;
      outcome.messages.push_back(std::move(*next));
    }
    return outcome;
  }

  TurnOutcome run_turn(QuorvelProcess& app, const std::string& args) {
    return finish_turn(app, app.send_call("ai_chat_stream", args));
  }

  FakeHttpServer fake;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", fake.base_url().c_str()};
  testing::TempDir home;
};

std::vector<Piece> numbered_pieces(const std::string& type, int count, const std::string& word) {
  std::vector<Piece> pieces;
  // Every third piece, starting with the first, ends a sentence: "word0. ", "word1 ", "word2 ",
  // "word3. ". The numbers make each piece distinct, so a swap cannot go unseen.
  for (int i = 0; i < count; ++i) pieces.push_back(Piece{type, word + std::to_string(i) + (i % 3 == 0 ? ". " : " ")});
  return pieces;
}

TEST_F(AiChatStream, OpenAiEventsJoinToTheReplyInCoalescedMessages) {
  sign_in();
  std::vector<Piece> pieces = numbered_pieces("delta", 60, "word");
  // One piece of 120 bytes is far over the 48-byte mark by itself and must still arrive uncut.
  pieces.push_back(Piece{"delta", std::string(120, 'x')});
  std::vector<std::string> body;
  std::string content;
  for (const Piece& piece : pieces) {
    body.push_back(openai_piece(piece.text));
    content += piece.text;
  }
  body.push_back(openai_end());
  fake.script(kStreamPath, {FakeHttpStep::event_stream(body, 1ms)});
  QuorvelProcess app(home.path());

  const TurnOutcome turn = run_turn(app, request_args("openai", "Say something long", "r-openai"));
  ASSERT_TRUE(turn.answer.ok) << turn.answer.value;
  const Json& reply = turn.answer.value;
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"content", "inputTokens", "outputTokens", "sentPrompt",
                                                      "finishReason", "completion"}));
  // The reply has to equal the pieces joined byte for byte, whatever way the events were grouped.
  EXPECT_EQ(reply["content"], content);
  EXPECT_EQ(reply["inputTokens"], 11);
  EXPECT_EQ(reply["finishReason"], "stop");
  EXPECT_EQ(reply["completion"], "complete");
  EXPECT_NE(reply["sentPrompt"].get<std::string>().find("Say something long"), std::string::npos);
  expect_coalesced(turn.messages, pieces);

  const auto sent = fake.requests_to(kStreamPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer token-a");
  const Json envelope = core::parse_json(sent[0].body);
  EXPECT_EQ(envelope["provider"], "openai");
  // Streaming is asked for twice, in the proxy's envelope and in the provider's body.
  EXPECT_EQ(envelope["stream"], true);
  EXPECT_EQ(envelope["body"]["stream"], true);
}

TEST_F(AiChatStream, GeminiThoughtAndAnswerEventsJoinToTheReply) {
  sign_in();
  std::vector<Piece> pieces = numbered_pieces("thought", 20, "think");
  for (const Piece& piece : numbered_pieces("delta", 20, "answer")) pieces.push_back(piece);
  // These two pieces are 15 and 11 bytes, below the mark. The first must still go out when the
  // kind changes and the second when the stream ends, since expect_coalesced allows no message of
  // mixed kinds and no piece left over.
  pieces.push_back(Piece{"thought", "second thoughts"});
  pieces.push_back(Piece{"delta", "final words"});
  std::vector<std::string> body;
  for (const Piece& piece : pieces) body.push_back(gemini_piece(piece));
  body.push_back(gemini_end());
  fake.script(kStreamPath, {FakeHttpStep::event_stream(body, 1ms)});
  QuorvelProcess app(home.path());

  const TurnOutcome turn = run_turn(app, request_args("gemini", "Think first", "r-gemini"));
  ASSERT_TRUE(turn.answer.ok) << turn.answer.value;
  const Json& reply = turn.answer.value;
  // Compared with the OpenAI reply, thoughtSummary appears between the counts and the sent prompt.
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"content", "inputTokens", "outputTokens", "thoughtSummary",
                                                      "sentPrompt", "finishReason", "completion"}));
  // Each kind is joined by itself, so answer text that leaked into the thoughts, or the reverse,
  // would fail both lines.
  EXPECT_EQ(joined(turn.messages, "delta"), reply["content"].get<std::string>());
  EXPECT_EQ(joined(turn.messages, "thought"), reply["thoughtSummary"].get<std::string>());
  EXPECT_EQ(reply["completion"], "complete");
  expect_coalesced(turn.messages, pieces);
  EXPECT_EQ(core::parse_json(fake.requests_to(kStreamPath).at(0).body)["provider"], "gemini");
}

// A masked SQLite connection whose query result holds an e-mail and a name.
class MaskedAiChatStream : public AiChatStream {
 protected:
  // Saves the connection with masking on, opens it and runs one query, so the e-mail and the name
  // have passed through a result before the turn begins. It needs a running process and returns
  // the connection's id for a later disconnect.
  std::string connect_masked(QuorvelProcess& app) {
    const std::filesystem::path database = home.path() / "people.db";
    testing::sqlite_exec(database,
                         "CREATE TABLE people (email TEXT, full_name TEXT);"
                         "INSERT INTO people VALUES ('ana.lopez@example.com', 'Ana Lopez')");
    const Json input = {{"projectId", "p"}, {"name", "people"},   {"dbType", "sqlite"},   {"host", ""},
                        {"port", 0},        {"username", ""},     {"database", database}, {"sslMode", "disable"},
                        {"pinned", false},  {"timeoutSecs", 10}, {"privacy", Json{{"maskPii", true}}}};
    const std::string id = app.ok("save_connection", Json{{"input", input}}.dump()).at("id").get<std::string>();
    app.ok("connect", Json{{"id", id}}.dump());
    // The query reports on channel 1, so its events cannot mix with the chat's on channel 7.
    const Json rows = app.ok("execute_query", Json{{"connectionId", id},
                                                   {"sql", "SELECT email, full_name FROM people"},
                                                   {"onEvent", "__CHANNEL__:1"}}
                                                  .dump());
    EXPECT_EQ(rows["rows"].size(), 1u);
    return id;
  }

  // The fake got placeholders only.
  void expect_masked_request() {
    const auto sent = fake.requests_to(kStreamPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.find("ana.lopez@example.com"), std::string::npos);
    EXPECT_EQ(sent[0].body.find("Ana Lopez"), std::string::npos);
    // Finding the placeholders shows that the values were replaced and not just dropped from the
    // message.
    EXPECT_NE(sent[0].body.find("email_1"), std::string::npos);
    EXPECT_NE(sent[0].body.find("name_1"), std::string::npos);
  }

  static constexpr const char* kMessage = "Write to ana.lopez@example.com for Ana Lopez";
  // The scripted model text with its placeholders filled in: "Writing to email_1 and name_1 now"
  // becomes this.
  static constexpr const char* kUnmasked = "Writing to ana.lopez@example.com and Ana Lopez now";
};

TEST_F(MaskedAiChatStream, PlaceholdersLeaveAndTheValuesComeBackInEventsAndReply) {
  sign_in();
  // Both placeholders are cut between events: "email_" is followed by "1", and "na" by "me_1".
  // Restoring each piece by itself would miss them, so unfinished text has to be carried over to
  // the next piece.
  fake.script(kStreamPath, {FakeHttpStep::event_stream({openai_piece("Writing to email_"), openai_piece("1 and na"),
                                                        openai_piece("me_1 now"), openai_end()},
                                                       1ms)});
  QuorvelProcess app(home.path());
  connect_masked(app);

  const TurnOutcome turn = run_turn(app, request_args("openai", kMessage, "r-mask"));
  ASSERT_TRUE(turn.answer.ok) << turn.answer.value;
  EXPECT_EQ(turn.answer.value["content"], kUnmasked);
  EXPECT_EQ(joined(turn.messages, "delta"), kUnmasked);
  expect_masked_request();
}

TEST_F(MaskedAiChatStream, AConnectionDisconnectedMidTurnStillHasItsPlaceholdersRestored) {
  sign_in();
  FakeHttpStep step = FakeHttpStep::event_stream({openai_piece("Writing to email_1")});
  // The second half, with name_1 in it, waits for the release, which leaves the turn open while
  // the connection is closed.
  step.chunks.push_back(FakeHttpChunk{.bytes = openai_piece(" and name_1 now") + openai_end(), .await_release = "rest"});
  fake.script(kStreamPath, {step});
  QuorvelProcess app(home.path());
  const std::string id = connect_masked(app);

  const int call = app.send_call("ai_chat_stream", request_args("openai", kMessage, "r-disconnect"));
  // The first message proves that the turn is under way before the disconnect is sent.
  const std::optional<Json> first = app.next_channel_message(kChannel);
  ASSERT_TRUE(first.has_value());
  app.ok("disconnect", Json{{"id", id}}.dump());
  // Masking is no longer active for the program as a whole, so name_1, still to come, can only be
  // restored from what the turn itself kept.
  EXPECT_FALSE(app.ok("pii_stats")["active"].get<bool>());
  fake.release("rest");

  // The first message has already been taken off the channel and is handed over here; otherwise
  // the joined text would lack its beginning.
  const TurnOutcome turn = finish_turn(app, call, {*first});
  ASSERT_TRUE(turn.answer.ok) << turn.answer.value;
  EXPECT_EQ(turn.answer.value["content"], kUnmasked);
  EXPECT_EQ(joined(turn.messages, "delta"), kUnmasked);
  expect_masked_request();
}

// Every text of a JSON value: strings and keys at any depth, and the texts
// of strings that are JSON themselves (an OpenAI tool result).
void collect_texts(const Json& value, std::vector<std::string>& texts) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // The text is kept before any parsing, so a string that merely starts with a bracket and fails
    // to parse is still searched.
    texts.push_back(text);
    if (text.starts_with("{") || text.starts_with("[")) {
      try {
        // Nested JSON is escaped a second time inside its string; parsing it gives back the plain
        // text, at any number of levels.
        collect_texts(core::parse_json(text), texts);
      } catch (const core::JsonReadError&) {
      }
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      texts.push_back(key);
      collect_texts(member, texts);
    }
  } else if (value.is_array()) {
    for (const Json& element : value) collect_texts(element, texts);
  }
}

// Personal values in every shape the masking must see through: a two-line
// address, a quoted name, a backslash, telephone numbers glued to words, a
// name that stands as a key of a tool result; in the rows of a query, in the
// question and in a tool's result.
TEST_F(AiChatStream, NoPersonalValueReachesTheModelAndEveryOneComesBack) {
  struct Provider {
    std::string name;
    std::string reply;
  };
  // The text the scripted model sends back. "callphone_1" is the word "call" joined to phone_1, as
  // in the question, so restoring must find a placeholder that does not start at a word boundary.
  const std::string placeholders = "name_1|name_2|address_1|address_2|callphone_1|telphone_2";
  // The same six parts restored, in the same order: name_2 is Bo Chen, address_1 is the two-line
  // address, and "telphone_2" becomes "tel(555) 123-4567".
  const std::string values =
      "Ana \"Nan\" Lopez|Bo Chen|12 Main St\nApt 4|Backslash\\Lane 9|call+34 612 345 678|tel(555) 123-4567";
  for (const Provider& provider :
       {Provider{"openai", openai_piece(placeholders) + openai_end()},
        Provider{"gemini", gemini_piece(Piece{"delta", placeholders}) + gemini_end()}}) {
    SCOPED_TRACE(provider.name);
    // Each provider gets its own home, server and process, so placeholder numbers and recorded
    // requests start fresh. The inner cloud address takes the place of the fixture's and must be
    // set before the process starts.
    testing::TempDir own_home;
    testing::sign_in_binary_profile(own_home.path(), "u-1", "token-a", "token-r");
    FakeHttpServer cloud;
    testing::ScopedEnv cloud_address{"QUORVEL_CLOUD_API_URL", cloud.base_url().c_str()};
    cloud.script(kStreamPath, {FakeHttpStep::event_stream({provider.reply})});
    QuorvelProcess app(own_home.path());
    const std::filesystem::path database = own_home.path() / "people.db";
    testing::sqlite_exec(database,
                         "CREATE TABLE people (full_name TEXT, address TEXT);"
                         "INSERT INTO people VALUES ('Ana \"Nan\" Lopez', '12 Main St\nApt 4'), ('Bo Chen', 'Backslash\\Lane 9')");
    const Json input = {{"projectId", "p"}, {"name", "people"},   {"dbType", "sqlite"},   {"host", ""},
                        {"port", 0},        {"username", ""},     {"database", database}, {"sslMode", "disable"},
                        {"pinned", false},  {"timeoutSecs", 10}, {"privacy", Json{{"maskPii", true}}}};
    const std::string id = app.ok("save_connection", Json{{"input", input}}.dump()).at("id").get<std::string>();
    app.ok("connect", Json{{"id", id}}.dump());
    // The result holds names and addresses only; the telephone numbers appear nowhere but in the
    // messages, so they must be recognised there.
    app.ok("execute_query", Json{{"connectionId", id},
                                 {"sql", "SELECT full_name, address FROM people"},
                                 {"onEvent", "__CHANNEL__:1"}}
                                .dump());

    // The values stand as cells, as the key "Bo Chen" and inside a longer text. Dumped into the
    // tool message below, the object becomes JSON within a string, with its quotes and newlines
    // escaped.
    const Json tool_result = {{"rows", Json::array({Json::array({"Ana \"Nan\" Lopez", "12 Main St\nApt 4"}),
                                                    Json::array({"Bo Chen", "Backslash\\Lane 9"})})},
                              {"byName", Json{{"Bo Chen", 2}}},
                              {"note", "tel(555) 123-4567"}};
    const Json messages = Json::array(
        {Json{{"role", "user"},
              {"content", "Call Ana \"Nan\" Lopez on call+34 612 345 678 or tel(555) 123-4567 at 12 Main St\nApt 4"}},
         Json{{"role", "assistant"},
              {"content", ""},
              {"toolCalls", Json::array({Json{{"id", "c1"}, {"name", "run_query"}, {"arguments", R"({"sql":"SELECT 1"})"}}})}},
         Json{{"role", "tool"}, {"content", tool_result.dump()}, {"toolCallId", "c1"}, {"name", "run_query"}}});
    // The empty message is a filler: the whole list is replaced by the question, the tool call and
    // its result.
    Json args = core::parse_json(request_args(provider.name, "", "r-values"));
    args["request"]["messages"] = messages;
    const TurnOutcome turn = run_turn(app, args.dump());
    ASSERT_TRUE(turn.answer.ok) << turn.answer.value;
    EXPECT_EQ(turn.answer.value["content"], values);
    EXPECT_EQ(joined(turn.messages, "delta"), values);

    const auto sent = cloud.requests_to(kStreamPath);
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::string> texts;
    collect_texts(core::parse_json(sent[0].body), texts);
    // The fragments avoid quotes, newlines and backslashes, so escaping cannot hide a match;
    // "Lopez" is found however the quoted middle name is written.
    for (const std::string_view value : {"Lopez", "Bo Chen", "Main St", "Apt 4", "Backslash", "Lane 9",
                                     "612 345", "123-4567"}) {
      EXPECT_EQ(sent[0].body.find(value), std::string::npos) << value;
      // The raw body is searched above, and here the decoded texts, keys and nested JSON included.
      for (const std::string& text : texts) EXPECT_EQ(text.find(value), std::string::npos) << value << " in " << text;
    }
    // Looking for "phone_1" also accepts "callphone_1", where the word before the number was kept.
    for (const std::string_view placeholder : {"name_1", "name_2", "address_1", "address_2", "phone_1", "phone_2"}) {
      EXPECT_NE(sent[0].body.find(placeholder), std::string::npos) << placeholder;
    }
  }
}

TEST_F(AiChatStream, ACancelMidStreamAnswersCancelledAndHangsUpOnTheServer) {
  sign_in();
  // Sixty bytes are past the 48-byte mark, so the piece is expected whole in a single message.
  FakeHttpStep step = FakeHttpStep::event_stream({openai_piece(std::string(60, 'a'))});
  // The server sends no end and keeps the connection open, so only the cancel can finish this
  // turn.
  step.hang = true;
  fake.script(kStreamPath, {step});
  QuorvelProcess app(home.path());

  const int call = app.send_call("ai_chat_stream", request_args("openai", "Go on", "r-cancel"));
  // Waiting for this message places the cancel in the middle of the stream and not ahead of it.
  const std::optional<Json> first = app.next_channel_message(kChannel);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["text"], std::string(60, 'a'));
  EXPECT_TRUE(app.ok("ai_chat_cancel", R"({"requestId":"r-cancel"})").is_null());
  const testing::CallAnswer answer = app.answer(call);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "AI_CANCELLED");
  // The answer alone would not show that the connection was dropped; the server has to see the
  // hang-up as well.
  EXPECT_TRUE(fake.await_hangups(1, 20s));
}

// The cloud rejects the turn's token and then holds the session check open:
// the turn's cancel ends the refresh at once.
TEST_F(AiChatStream, ACancelReachesTheTokenRefreshOfATurn) {
  sign_in();
  fake.script(kStreamPath, {FakeHttpStep::json(401, R"({"detail":"expired"})")});
  fake.script("/me", {FakeHttpStep{.status = 200, .hang = true}});
  QuorvelProcess app(home.path());

  const int call = app.send_call("ai_chat_stream", request_args("openai", "hello", "r-refresh"));
  // The cancel must not be sent before the session check has arrived, or it would hit the stream
  // request instead of the refresh.
  ASSERT_TRUE(fake.await_requests("/me", 1, 20s));
  EXPECT_TRUE(app.ok("ai_chat_cancel", R"({"requestId":"r-refresh"})").is_null());
  const testing::CallAnswer answer = app.answer(call);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "AI_CANCELLED");
  EXPECT_TRUE(fake.await_hangups(1, 20s));
  // The turn ended during the session check and did not go on to ask for a new token.
  EXPECT_TRUE(fake.requests_to("/auth/refresh").empty());
}

// One turn's refresh is under way (its session check held open); a second
// turn waiting for it is cancelled and answers at once, while the first
// goes on and completes once the cloud answers.
TEST_F(AiChatStream, ACancelledTurnStopsWaitingForAnotherTurnsRefresh) {
  sign_in();
  // In order of arrival: a rejection for each turn, then the stream for the first turn's second
  // attempt. The cancelled turn must not send another request, or it would take that last answer.
  fake.script(kStreamPath, {FakeHttpStep::json(401, ""), FakeHttpStep::json(401, ""),
                            FakeHttpStep::event_stream({openai_piece("refreshed"), openai_end()})});
  FakeHttpStep held = FakeHttpStep::json(200, "");
  // The status can go out at once while the body waits for the release, so the session check stays
  // unfinished until the test allows it.
  held.chunks.push_back(FakeHttpChunk{.bytes = R"({"id":"u-1"})", .await_release = "me"});
  fake.script("/me", {held});
  QuorvelProcess app(home.path());

  const int first = app.send_call("ai_chat_stream", request_args("openai", "first", "r-first"));
  ASSERT_TRUE(fake.await_requests("/me", 1, 20s));
  const int second = app.send_call("ai_chat_stream", request_args("openai", "second", "r-second"));
  // Two stream requests show that the second turn got as far as its own request, which is answered
  // with a rejection, before it is cancelled.
  ASSERT_TRUE(fake.await_requests(kStreamPath, 2, 20s));
  EXPECT_TRUE(app.ok("ai_chat_cancel", R"({"requestId":"r-second"})").is_null());
  const testing::CallAnswer cancelled = app.answer(second);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.value, "AI_CANCELLED");

  fake.release("me");
  const TurnOutcome turn = finish_turn(app, first);
  ASSERT_TRUE(turn.answer.ok) << turn.answer.value;
  EXPECT_EQ(turn.answer.value["content"], "refreshed");
  // A single session check for two rejected turns shows that the second one joined the refresh
  // under way and did not start its own.
  EXPECT_EQ(fake.requests_to("/me").size(), 1u);
  EXPECT_TRUE(fake.requests_to("/auth/refresh").empty());
}

// Every worker is held by a stream the cloud keeps open, so the streams sent
// after them wait in the queue, where some are cancelled: those answer the
// cancel and never reach the cloud; the others run once the first ones end.
TEST_F(AiChatStream, CancelsReachStreamsWaitingInTheQueue) {
  sign_in();
  // Tied to the runtime's own limit, so the test still fills every worker if that number changes.
  constexpr int kHeld = static_cast<int>(core::kMaxWorkerThreads);
  constexpr int kQueued = 8;
  FakeHttpStep held = FakeHttpStep::event_stream({openai_piece("held") + openai_end()});
  // Text and ending share one chunk, so a held stream sends nothing until the release, and the one
  // name "held" frees them together.
  held.chunks[0].await_release = "held";
  // The held steps come first and are meant for the first kHeld requests; the queued calls may be
  // sent only once those have arrived.
  std::vector<FakeHttpStep> steps(kHeld, held);
  for (int i = 0; i < kQueued; ++i) steps.push_back(FakeHttpStep::event_stream({openai_piece("queued"), openai_end()}));
  fake.script(kStreamPath, steps);
  QuorvelProcess app(home.path());

  std::vector<std::pair<std::string, std::string>> calls;
  for (int i = 0; i < kHeld; ++i) {
    calls.emplace_back("ai_chat_stream", request_args("openai", "hold", "held-" + std::to_string(i)));
  }
  const std::vector<int> held_ids = app.send_calls(calls);
  // From here each worker is busy, so whatever is sent next has to wait.
  ASSERT_TRUE(fake.await_requests(kStreamPath, kHeld, 60s));
  calls.clear();
  for (int i = 1; i <= kQueued; ++i) {
    calls.emplace_back("ai_chat_stream", request_args("openai", "wait", "queued-" + std::to_string(i)));
  }
  const std::vector<int> queued_ids = app.send_calls(calls);
  // Numbers 3 to 6 are cancelled, four from the middle of the queue, which leaves streams on both
  // sides that must still run.
  const auto cancelled = [](int number) { return number >= 3 && number <= 6; };
  for (int i = 1; i <= kQueued; ++i) {
    if (cancelled(i)) {
      // The cancel has to be answered while the workers are still held; if it waited in the same
      // queue, this line would never get its reply.
      EXPECT_TRUE(app.ok("ai_chat_cancel", R"({"requestId":"queued-)" + std::to_string(i) + R"("})").is_null());
    }
  }
  // Released only after the cancels are answered, so no queued stream can have started before its
  // cancel.
  fake.release("held");

  for (const int id : held_ids) {
    const testing::CallAnswer answer = app.answer(id);
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["content"], "held");
  }
  for (int i = 1; i <= kQueued; ++i) {
    // The streams are numbered from 1, as in their request ids, while queued_ids counts from 0.
    const testing::CallAnswer answer = app.answer(queued_ids[i - 1]);
    EXPECT_EQ(answer.ok, !cancelled(i)) << i;
    EXPECT_EQ(cancelled(i) ? answer.value : answer.value["content"], cancelled(i) ? "AI_CANCELLED" : "queued") << i;
  }
  // Of the 8 queued streams the 4 cancelled ones sent no request, so their scripted steps stay
  // unused.
  EXPECT_EQ(fake.requests_to(kStreamPath).size(), static_cast<std::size_t>(kHeld + kQueued - 4));
}

TEST_F(AiChatStream, NothingReachesTheCloudWhenCancelledEarlyOrSignedOut) {
  struct Case {
    std::string name;
    bool signed_in;
    std::string error;
  };
  // Both cases send the cancel first. For the signed-in profile it is remembered and ends the
  // later turn with the same requestId; for the signed-out one the login error wins over it.
  for (const Case& c : std::vector<Case>{{"cancelled before the turn", true, "AI_CANCELLED"},
                                         {"signed out", false, "Store error: AI_REQUIRES_LOGIN"}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir own_home;
    if (c.signed_in) testing::sign_in_binary_profile(own_home.path(), "u-1", "token-a", "token-r");
    QuorvelProcess app(own_home.path());
    // Cancelling an id that no turn has used yet is not an error and answers null.
    EXPECT_TRUE(app.ok("ai_chat_cancel", R"({"requestId":"r-early"})").is_null());
    EXPECT_EQ(app.err("ai_chat_stream", request_args("openai", "hello", "r-early")), c.error);
    EXPECT_TRUE(app.channel_messages(kChannel).empty());
    // The fixture's server is shared by both cases and must have received nothing at all, not even
    // a session check.
    EXPECT_TRUE(fake.requests().empty());
  }
}

}  // namespace
}  // namespace quorvel
