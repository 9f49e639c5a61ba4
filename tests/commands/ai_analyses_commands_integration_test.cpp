// The one-shot assistant analyses, the turn-metrics log and the model set-up
// commands over the real binary's stdio, with the cloud model proxy faked on
// loopback. The request bodies the fake receives are compared with reviewed
// texts in golden/analyses/.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/chat/chat_request.hpp"
#include "ai/prompt/chat_system_prompt.hpp"
#include "ai/prompt/sent_prompt.hpp"
#include "ai/tools/tool_selection.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "schema_index/index_records.hpp"
#include "schema_index/index_store.hpp"
#include "support/cloud_vault.hpp"
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
// Named after the file: a unity build compiles the program's test files
// together, where helpers of the same name would collide.
namespace ai_analyses_commands_integration_test {

namespace fs = std::filesystem;
using core::Json;
using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using testing::QuorvelProcess;

constexpr const char* kProxy = "/ai/proxy";
constexpr const char* kUserId = "u-1";

// These are the commands that the refusal test loops over; the golden cases below name the same
// seven, two cases for each.
const std::vector<std::string> kOneShotCommands = {"ai_plan_goal",  "ai_plan_skills", "ai_review_answer",
                                                   "ai_propose_definitions", "ai_scout_spec", "ai_read_codes",
                                                   "ai_expand_question"};

// Wraps the reply text in Gemini's answer form and then in the proxy's own "body" object. A null
// usage leaves the usageMetadata key out altogether, which is how a case asks for an answer
// without token counts; zero counts are a different case.
FakeHttpStep gemini_answer(const std::string& text, const Json& usage) {
  Json body = {{"candidates", Json::array({Json{{"content", Json{{"role", "model"},
                                                                  {"parts", Json::array({Json{{"text", text}}})}}},
                                                {"finishReason", "STOP"}}})}};
  if (!usage.is_null()) body["usageMetadata"] = usage;
  return FakeHttpStep::json(200, Json{{"body", body}}.dump());
}

// The OpenAI counterpart: the text sits in the first choice's message, and the counts go under
// "usage", left out when null.
FakeHttpStep openai_answer(const std::string& text, const Json& usage) {
  Json body = {{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}},
                                             {"finish_reason", "stop"}}})}};
  if (!usage.is_null()) body["usage"] = usage;
  return FakeHttpStep::json(200, Json{{"body", body}}.dump());
}

class AiAnalysesCommands : public ::testing::Test {
 protected:
  // Leaves a signed-in profile on disk under the temporary home. The tests call it before they
  // start the process that is meant to be signed in.
  void sign_in() { testing::sign_in_binary_profile(home.path(), kUserId, "acc-1", "ref-1"); }

  // Must match the folder in which the binary keeps this user's data. If the two drift apart, the
  // index written by write_index is not found and the business map is missing from the prompt.
  fs::path user_profile_dir() const { return home.path() / "data" / "com.tamberworks.quorvel" / "users" / kUserId; }

  // The envelope the fake received at `index`, its random event id
  // replaced, pretty-printed as the golden files hold it.
  std::string received_envelope(std::size_t index) const {
    // Throws if fewer than index + 1 requests have arrived, so callers check the count first. The
    // event id is replaced because it differs on each run and would make the comparison with a
    // fixed file impossible.
    Json envelope = core::parse_json(server.requests_to(kProxy).at(index).body);
    envelope["clientEventId"] = "<client-event-id>";
    return envelope.dump(2) + "\n";
  }

  // The provider request inside the envelope the fake received at `index`.
  Json received_body(std::size_t index) const {
    return core::parse_json(server.requests_to(kProxy).at(index).body).at("body");
  }

  // The order of these members matters: the environment value is built from the server's address,
  // so the server must be constructed first. Both exist before a test body starts the binary,
  // which takes the address from the environment it inherits.
  FakeHttpServer server;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", server.base_url().c_str()};
  testing::TempDir home;
};

// Each command with each provider: the whole body sent (system prompt, user
// text, output cap, thinking settings, OpenAI form) against its reviewed
// text, and the reply handed back unchanged with the counts the fake
// reported and no others.
TEST_F(AiAnalysesCommands, EachCommandSendsItsReviewedBodyAndReturnsTheReplyUnchanged) {
  // One command with one provider. The golden field is the stem of a file in the golden folder, so
  // "plan_goal.gemini" is read from plan_goal.gemini.json.
  struct Case {
    std::string golden;
    std::string command;
    Json request;
    FakeHttpStep answer;
    std::string expected;  // the answer's "ok" value as compact JSON
  };
  // A reply inside a Markdown code fence. The expected values hold it with the fence still on, so
  // a command that stripped or parsed it would fail here.
  const std::string fenced = "```json\n{\"toolSet\":\"analyze\"}\n```";
  // Counts are passed on as present or absent, not filled in: a reported 0 stays 0, while a
  // missing count has no key. Gemini's thinking tokens count as output, so 15 candidate and 4
  // thought tokens give outputTokens 19. For ai_plan_skills the answer is a bare JSON string
  // without counts, even though the fake reports some; that is why its expected value is a Json
  // string dumped with its quotes. Untrimmed texts, blank list entries and an unknown key are
  // there to show in the golden file what becomes of them.
  const std::vector<Case> cases = {
      {"plan_goal.gemini",
       "ai_plan_goal",
       {{"provider", "gemini"},
        {"model", "gemini-3-flash-preview"},
        {"text", " How do we grow sales next quarter? "},
        {"history", {"Show sales by month", " ", "And by branch"}},
        {"priorLabel", "analyze"},
        {"language", " EN "},
        {"requiredOutputs",
         {Json{{"id", " R1 "},
               {"semanticMeaning", "sales trend "},
               {"aspect", " level "},
               {"evidenceShape", "series"},
               {"dimensions", {"", "month", " region "}}},
          Json{{"id", "R2"}, {"semanticMeaning", "best branch"}}}},
        {"userIntent", " data_analysis"},
        {"complexity", "deep"},
        {"supportMode", "strategy"},
        {"extraKey", true}},
       gemini_answer(fenced, {{"promptTokenCount", 120}, {"candidatesTokenCount", 30}, {"cachedContentTokenCount", 0}}),
       Json{{"content", fenced}, {"inputTokens", 120}, {"outputTokens", 30}, {"cachedInputTokens", 0}}.dump()},
      {"plan_goal.openai",
       "ai_plan_goal",
       {{"provider", "openai"}, {"model", "gpt-4.1-mini"}, {"text", "list the customers"}, {"supportMode", "none"}},
       openai_answer("not json at all", nullptr),
       R"({"content":"not json at all"})"},
      {"plan_skills.gemini",
       "ai_plan_skills",
       {{"provider", "gemini"},
        {"model", "gemini-2.5-flash"},
        {"text", " why did the margin drop? "},
        {"intentContext", "intent=diagnostic_analysis"},
        {"goalContext", " R1 margin by month "},
        {"language", "en"}},
       gemini_answer(R"({"skills":[]})", {{"promptTokenCount", 80}, {"candidatesTokenCount", 5}}),
       Json(R"({"skills":[]})").dump()},
      {"plan_skills.openai",
       "ai_plan_skills",
       {{"provider", "openai"}, {"model", "gpt-4.1-mini"}, {"text", "top products"}},
       openai_answer(R"({"skills":[{"id":"general_analysis","role":"primary"}]})",
                     {{"prompt_tokens", 70}, {"completion_tokens", 12}}),
       Json(R"({"skills":[{"id":"general_analysis","role":"primary"}]})").dump()},
      {"review_answer.gemini",
       "ai_review_answer",
       {{"provider", "gemini"},
        {"model", "gemini-3-flash-preview"},
        {"language", "en"},
        {"packet", "## Question\nSales in May?\n\n## Draft\nSales were 10."}},
       gemini_answer(R"({"verdict":"ok","issues":[],"choice":null})",
                     {{"promptTokenCount", 200}, {"candidatesTokenCount", 15}, {"thoughtsTokenCount", 4}}),
       R"({"content":"{\"verdict\":\"ok\",\"issues\":[],\"choice\":null}","inputTokens":200,"outputTokens":19})"},
      {"review_answer.openai",
       "ai_review_answer",
       {{"provider", "openai"}, {"model", "gpt-4.1-mini"}, {"language", "es"}, {"packet", ""}},
       openai_answer(fenced, {{"prompt_tokens", 0}, {"completion_tokens", 0}}),
       Json{{"content", fenced}, {"inputTokens", 0}, {"outputTokens", 0}}.dump()},
      {"propose_definitions.gemini",
       "ai_propose_definitions",
       {{"provider", "gemini"},
        {"model", "gemini-2.5-flash"},
        {"language", "en"},
        {"dialect", " PostgreSQL\t"},
        {"packet", "Today: 2026-05-01\n## Tables\n### public.orders (120 rows)"}},
       gemini_answer(R"({"definitions":[]})", nullptr),
       R"({"content":"{\"definitions\":[]}"})"},
      {"propose_definitions.openai",
       "ai_propose_definitions",
       {{"provider", "openai"}, {"model", "gpt-4.1-mini"}, {"packet", "### sales.invoices (9 rows)"}},
       openai_answer(R"({"definitions":[]})",
                     {{"prompt_tokens", 900}, {"completion_tokens", 40}, {"prompt_tokens_details", {{"cached_tokens", 512}}}}),
       R"({"content":"{\"definitions\":[]}","inputTokens":900,"outputTokens":40,"cachedInputTokens":512})"},
      {"scout_spec.gemini",
       "ai_scout_spec",
       {{"provider", "gemini"},
        {"model", "gemini-3-flash-preview"},
        {"language", "en"},
        {"packet", "## Question\nSales today?\n\n## Calendar\nToday: 2026-05-01"}},
       gemini_answer(R"({"table":"public.orders"})", {{"promptTokenCount", 60}}),
       R"({"content":"{\"table\":\"public.orders\"}","inputTokens":60})"},
      {"scout_spec.openai",
       "ai_scout_spec",
       {{"provider", "openai"}, {"model", "gpt-4.1-mini"}, {"packet", "## Question\nSales today?"}},
       openai_answer("{}", nullptr),
       R"({"content":"{}"})"},
      {"read_codes.gemini",
       "ai_read_codes",
       {{"provider", "gemini"},
        {"model", "gemini-2.5-flash"},
        {"language", "es"},
        {"packet", "Owner language: es\n## Code columns\n- sales.invoices.doc_type: 01, 04"}},
       gemini_answer(R"({"columns":[]})", nullptr),
       R"({"content":"{\"columns\":[]}"})"},
      {"read_codes.openai",
       "ai_read_codes",
       {{"provider", "openai"}, {"model", "gpt-4.1-mini"}, {"packet", "Owner language: en"}},
       openai_answer(R"({"columns":[]})", nullptr),
       R"({"content":"{\"columns\":[]}"})"},
      {"expand_question.gemini",
       "ai_expand_question",
       {{"provider", "gemini"},
        {"model", "gemini-3-flash-preview"},
        {"language", "en"},
        {"packet", "## Question\nSales by branch this month"}},
       gemini_answer(R"({"focus":"x","requirements":[]})", nullptr),
       R"({"content":"{\"focus\":\"x\",\"requirements\":[]}"})"},
      {"expand_question.openai",
       "ai_expand_question",
       {{"provider", "openai"}, {"model", "gpt-4.1-mini"}, {"language", "es"}, {"packet", "## Question\nVentas"}},
       openai_answer(R"({"focus":"x","requirements":[]})", nullptr),
       R"({"content":"{\"focus\":\"x\",\"requirements\":[]}"})"},
  };
  sign_in();
  // The answers queue up on one path and are handed out in the order they were scripted, so the
  // loop below must call the commands in the same order as the cases.
  for (const Case& c : cases) server.script(kProxy, {c.answer});
  QuorvelProcess app(home.path());
  const fs::path golden_dir = fs::path(QUORVEL_COMMANDS_GOLDEN_DIR) / "analyses";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.golden);
    const testing::CallAnswer answer = app.call(c.command, Json{{"request", c.request}}.dump());
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Compares dumped text, so the order of the keys counts as well as their values.
    EXPECT_EQ(answer.value.dump(), c.expected);
    // Exactly one request for each command. A command that sent a second one would use up the next
    // case's answer and shift the later indexes, so the test stops here instead of reporting
    // misleading differences.
    ASSERT_EQ(server.requests_to(kProxy).size(), i + 1);
    const std::string golden = testing::read_file_text(golden_dir / (c.golden + ".json"));
    // An empty text would mean there is nothing to compare with, so the case ends before the
    // comparison.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(received_envelope(i), golden);
  }
}

// Provider names are taken exactly, before any credential lookup; a
// signed-out profile fails before anything is sent; a request without its
// model or packet never reaches the command.
TEST_F(AiAnalysesCommands, RefusalsComeBeforeAnythingIsSent) {
  // No sign_in here: the profile is signed out for the whole test, which is what lets the messages
  // below show the order of the checks.
  QuorvelProcess signed_out(home.path());
  // Fills in both text and packet, so one request suits the planners and the packet commands
  // alike. The given fields are laid over it, and leaving out "model" therefore tests that field
  // alone.
  const auto request_of = [](const Json& fields) {
    Json request = {{"text", "x"}, {"packet", "x"}};
    request.update(fields);
    return Json{{"request", request}}.dump();
  };
  for (const std::string& command : kOneShotCommands) {
    SCOPED_TRACE(command);
    // The profile is signed out, yet the complaint is about the provider, so the name is checked
    // before the login. Letter case matters, and the name is quoted back as it came: the leading
    // blank of " gemini" gives two spaces after the colon below.
    EXPECT_EQ(signed_out.err(command, request_of({{"provider", "OpenAI"}, {"model", "m"}})),
              "Unknown AI provider: OpenAI");
    EXPECT_EQ(signed_out.err(command, request_of({{"provider", " gemini"}, {"model", "m"}})),
              "Unknown AI provider:  gemini");
    EXPECT_EQ(signed_out.err(command, request_of({{"provider", "gemini"}, {"model", "m"}})),
              "Store error: AI_REQUIRES_LOGIN");
    // A valid provider in a signed-out profile would give the login error. Getting the missing
    // field instead shows that the arguments are decoded before the command looks at the profile.
    EXPECT_EQ(signed_out.err(command, request_of({{"provider", "openai"}})),
              "invalid args `request` for command `" + command + "`: missing field `model`");
  }
  // The two planners are left out because they take their question in "text" and are called above
  // without a packet in the golden cases.
  for (const std::string_view command :
       {"ai_review_answer", "ai_propose_definitions", "ai_scout_spec", "ai_read_codes", "ai_expand_question"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(signed_out.err(command, Json{{"request", {{"provider", "openai"}, {"model", "m"}}}}.dump()),
              "invalid args `request` for command `" + std::string(command) + "`: missing field `packet`");
  }
  // A fault inside a list element is reported against the whole `request` argument, with only the
  // inner field named. The element needs its semanticMeaning, whereas aspect, evidenceShape and
  // dimensions may be absent, as R2 in the golden cases shows.
  EXPECT_EQ(signed_out.err("ai_plan_goal", Json{{"request",
                                                 {{"provider", "openai"},
                                                  {"model", "m"},
                                                  {"text", "x"},
                                                  {"requiredOutputs", {Json{{"id", "R1"}}}}}}}
                                               .dump()),
            "invalid args `request` for command `ai_plan_goal`: missing field `semanticMeaning`");
  // Looks at requests to any path, not just the proxy, so a login or token call made on the way to
  // a refusal would fail the test too.
  EXPECT_TRUE(server.requests().empty());
}

// A connection index whose tables are enriched, for the business map.
class AiGoalPlanBusinessMap : public AiAnalysesCommands {
 protected:
  // Builds a table with the same two columns each time. The timestamp column is what the map
  // prints as "time: created_at", the kind decides the heading the table is listed under, and the
  // description follows its name.
  static schema_index::TableIndexEntry table(const std::string& name, const std::string& kind,
                                             const std::string& description) {
    schema_index::TableIndexEntry entry{.table_type = "BASE TABLE", .schema = "public", .name = name};
    entry.columns = {db::ColumnInfo{.name = "id", .data_type = "integer"},
                     db::ColumnInfo{.name = "created_at", .data_type = "timestamp"}};
    entry.enrichment = schema_index::TableEnrichment{.description = description, .entity_kind = kind};
    return entry;
  }

  // Saves through the product's own store code, so the binary reads the format it would have
  // written itself. The test calls it after sign_in and before the process starts.
  void write_index() {
    schema_index::SchemaRagIndex index{.connection_id = "conn-map", .db_type = "postgresql", .database = "shop"};
    index.tables["public.orders"] = table("orders", "transaction", "Customer orders");
    // Only orders refers to another table, so only its line in the expected map has a "links"
    // part. The schema and table names are held apart here and joined as public.customers there.
    index.tables["public.orders"].foreign_keys = {
        db::ForeignKeyInfo{.columns = {"customer_id"}, .referenced_schema = "public", .referenced_table = "customers"}};
    index.tables["public.customers"] = table("customers", "party", "People who buy");
    schema_index::SchemaIndexState writer;
    schema_index::save_schema_index(writer, user_profile_dir(), index);
  }

  // The user text the planner got for `fields` over a minimal request.
  std::string planned_user_text(QuorvelProcess& app, const Json& fields) {
    Json request = {{"provider", "openai"}, {"model", "gpt-4.1-mini"}, {"text", "How do we sell more?"}};
    request.update(fields);
    server.script(kProxy, {openai_answer("{}", nullptr)});
    const std::size_t sent = server.requests_to(kProxy).size();
    EXPECT_TRUE(app.call("ai_plan_goal", Json{{"request", request}}.dump()).ok);
    EXPECT_EQ(server.requests_to(kProxy).size(), sent + 1);
    return received_body(sent).at("messages").at(1).at("content").get<std::string>();
  }
};

TEST_F(AiGoalPlanBusinessMap, DecisionSupportOnAnIndexedConnectionCarriesTheMap) {
  sign_in();
  write_index();
  QuorvelProcess app(home.path());
  // The full expected map. Orders is listed as activity because its kind is "transaction", and
  // customers under people because its kind is "party"; the latter has no foreign key, so its
  // brackets hold just the time column.
  const std::string map =
      "Business map (what this database records — choose the evidence the question needs from it):\n"
      "- Activity over time (sales, orders, payments):\n"
      "  - public.orders — Customer orders (time: created_at; links: public.customers)\n"
      "- Customers, suppliers and people:\n"
      "  - public.customers — People who buy (time: created_at)";
  const std::string closing = "\n\nPlan the investigation (toolSet + GoalPlan) for the current request.";
  const std::string base = "Current request: How do we sell more?\nIntentPlan supportMode: ";

  EXPECT_EQ(planned_user_text(app, {{"supportMode", "strategy"}, {"connectionId", "conn-map"}}),
            base + "strategy\n\n" + map + closing);
  // The mode is compared exactly: "None" is not the word that switches the map off, and it appears
  // in the prompt as it was given. The lower-case "none" in the next check leaves the map out.
  EXPECT_EQ(planned_user_text(app, {{"supportMode", "None"}, {"connectionId", "conn-map"}}),
            base + "None\n\n" + map + closing);
  EXPECT_EQ(planned_user_text(app, {{"supportMode", "none"}, {"connectionId", "conn-map"}}), base + "none" + closing);
  EXPECT_EQ(planned_user_text(app, {{"supportMode", "strategy"}, {"connectionId", " "}}), base + "strategy" + closing);
  // An id without a saved index must give the same prompt as no id at all. C++ does not fix which
  // of the two calls runs first; it makes no difference, since each reads back the request it sent
  // itself.
  EXPECT_EQ(planned_user_text(app, {{"supportMode", "strategy"}, {"connectionId", "conn-without-index"}}),
            planned_user_text(app, {{"supportMode", "strategy"}}));
  // An id shaped like a path leads to a prompt without a map. The command still succeeds, because
  // planned_user_text expects an ok answer.
  EXPECT_EQ(planned_user_text(app, {{"supportMode", "strategy"}, {"connectionId", "../escape"}}),
            base + "strategy" + closing);
}

// A masked SQLite connection whose query result holds an e-mail.
class AiAnalysesMasking : public AiAnalysesCommands {
 protected:
  // Takes a process from nothing to active masking: create the database file, save a connection
  // with maskPii, connect, then run a query. Afterwards the process has had both the address and
  // the name in a result, and the tests expect placeholders for them.
  void connect_masked(QuorvelProcess& app) {
    const fs::path database = home.path() / "people.db";
    testing::sqlite_exec(database,
                         "CREATE TABLE people (email TEXT, full_name TEXT);"
                         "INSERT INTO people VALUES ('ana.lopez@example.com', 'Ana Lopez')");
    const Json input = {{"projectId", "p"}, {"name", "people"},   {"dbType", "sqlite"},   {"host", ""},
                        {"port", 0},        {"username", ""},     {"database", database}, {"sslMode", "disable"},
                        {"pinned", false},  {"timeoutSecs", 10}, {"privacy", Json{{"maskPii", true}}}};
    const std::string id = app.ok("save_connection", Json{{"input", input}}.dump()).at("id").get<std::string>();
    app.ok("connect", Json{{"id", id}}.dump());
    const Json rows = app.ok("execute_query", Json{{"connectionId", id},
                                                   {"sql", "SELECT email, full_name FROM people"},
                                                   {"onEvent", "__CHANNEL__:1"}}
                                                  .dump());
    // A fatal assertion needs a function returning void, and on failure it leaves this helper
    // alone; the calling test goes on.
    ASSERT_EQ(rows["rows"].size(), 1u);
  }
};

TEST_F(AiAnalysesMasking, APacketLeavesWithPlaceholdersAndTheReplyComesBackRestored) {
  sign_in();
  // The reply is scripted before the process has given out a placeholder, so the test depends on
  // their numbering being predictable: the first address is email_1 and the first name name_1.
  server.script(kProxy, {openai_answer(R"({"verdict":"revise","note":"check email_1 for name_1"})", nullptr)});
  QuorvelProcess app(home.path());
  connect_masked(app);
  const Json answer = app.ok("ai_review_answer", Json{{"request",
                                                       {{"provider", "openai"},
                                                        {"model", "gpt-4.1-mini"},
                                                        {"packet", "Sales of Ana Lopez (ana.lopez@example.com)?"}}}}
                                                     .dump());
  // The placeholders are replaced inside the reply's text, which itself stays one string under
  // "content". No counts appear because the fake reported none.
  EXPECT_EQ(answer, Json({{"content", R"({"verdict":"revise","note":"check ana.lopez@example.com for Ana Lopez"})"}}));
  // Searches the raw body, so a value that slipped into the system prompt or the envelope's other
  // fields is caught as well. The last check then fixes the exact user text.
  const std::string sent = server.requests_to(kProxy).at(0).body;
  EXPECT_EQ(sent.find("ana.lopez@example.com"), std::string::npos);
  EXPECT_EQ(sent.find("Ana Lopez"), std::string::npos);
  EXPECT_EQ(received_body(0).at("messages").at(1).at("content"), "Sales of name_1 (email_1)?");
}

TEST_F(AiAnalysesMasking, ThePromptPreviewShowsPlaceholdersWhileMaskingIsActive) {
  const Json request = {{"provider", "openai"},
                        {"model", "gpt-4.1-mini"},
                        {"action", "freeform"},
                        {"messages", Json::array({Json{{"role", "user"}, {"content", "Mail ana.lopez@example.com"}}})},
                        {"schemaContext", ""},
                        {"dbType", "sqlite"},
                        {"language", "en"}};
  // The same request is decoded here and sent to the binary, so the expected preview comes from
  // the product's own prompt functions and follows changes to their wording. What is tested is
  // that the command joins them in the same way.
  const ai::AiChatRequest chat = ai::deserialize_ai_chat_request(request);
  QuorvelProcess app(home.path());

  // Asked before a connection exists, so the address shows in clear and the system prompt is built
  // with its second argument false.
  const Json plain = app.ok("ai_format_sent_prompt", Json{{"request", request}}.dump());
  EXPECT_EQ(plain, ai::render_sent_prompt(ai::build_chat_system_prompt(chat, false), chat.messages,
                                          ai::select_chat_tools(chat)));

  connect_masked(app);
  const std::string masked = app.ok("ai_format_sent_prompt", Json{{"request", request}}.dump()).get<std::string>();
  // Active masking changes two things: the system prompt, now built with true, and the address in
  // the message. The replacement below changes a single occurrence, and it throws if the address
  // is not in the text.
  std::string expected = ai::render_sent_prompt(ai::build_chat_system_prompt(chat, true), chat.messages,
                                                ai::select_chat_tools(chat));
  expected.replace(expected.find("ana.lopez@example.com"), std::string_view("ana.lopez@example.com").size(),
                   "email_1");
  EXPECT_EQ(masked, expected);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AiAnalysesCommands, TurnMetricsAnswerNullAndAppendOneSanitisedLine) {
  QuorvelProcess app(home.path());
  // Without a sign-in the log belongs to the "guest" folder.
  const fs::path file = app.data_dir() / "guest" / "agent-turns.jsonl";
  // Values that are not objects, an empty object and an object left with nothing after the free
  // text is dropped are accepted with a null answer. They must not leave a blank or empty line, so
  // the file is not even created.
  for (const char* record : {"null", "[1,2]", "\"text\"", "{}", R"({"note":"free text"})"}) {
    SCOPED_TRACE(record);
    const testing::CallAnswer answer = app.call("ai_record_turn_metrics", std::string(R"({"record":)") + record + "}");
    EXPECT_TRUE(answer.ok);
    EXPECT_TRUE(answer.value.is_null());
  }
  EXPECT_FALSE(fs::exists(file));

  // Unknown keys are dropped at both levels: "note" from the record and "x" from the nested
  // "shadow". As the earlier calls wrote nothing, the file holds exactly this one line with its
  // line break.
  EXPECT_TRUE(app.ok("ai_record_turn_metrics",
                     R"({"record":{"at":1,"model":"gpt","note":"secret","shadow":{"phase":"answer","x":"y"}}})")
                  .is_null());
  EXPECT_EQ(testing::read_file_text(file), "{\"at\":1,\"model\":\"gpt\",\"shadow\":{\"phase\":\"answer\"}}\n");
  // A missing record is an error, although an explicit null was accepted above.
  EXPECT_EQ(app.err("ai_record_turn_metrics", "{}"),
            "invalid args `record` for command `ai_record_turn_metrics`: command ai_record_turn_metrics missing "
            "required key record");
}

TEST_F(AiAnalysesCommands, TurnMetricsAnswerNullWhenTheFileCannotBeWritten) {
  QuorvelProcess app(home.path());
  const fs::path file = app.data_dir() / "guest" / "agent-turns.jsonl";
  // A directory under the log's own name makes opening it for writing fail whatever the
  // permissions are. The caller must still get null: losing a metrics line does not fail the
  // command.
  fs::create_directories(file);  // a folder where the file should be
  EXPECT_TRUE(app.ok("ai_record_turn_metrics", R"({"record":{"at":1}})").is_null());
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_TRUE(fs::is_empty(file));
}

TEST_F(AiAnalysesCommands, TheGeminiModelListHoldsTheTrimmedSettingOrNothing) {
  QuorvelProcess signed_out(home.path());
  EXPECT_EQ(signed_out.err("ai_list_gemini_models"), "Store error: AI_REQUIRES_LOGIN");
  // The first process ends before the profile on disk is changed to a signed-in one.
  signed_out.finish();

  sign_in();
  QuorvelProcess app(home.path());
  // A setting of nothing but white space gives an empty list, not a list holding an empty name.
  // Each value is saved and read back in one process, so a change must take effect without a
  // restart.
  for (const auto& [setting, expected] : std::vector<std::pair<std::string, Json>>{
           {"  gemini-flash-latest \t", Json::array({"gemini-flash-latest"})},
           {" \n ", Json::array()},
           {"", Json::array()}}) {
    SCOPED_TRACE(setting);
    app.ok("save_user_profile", Json{{"input", {{"settings", {{"ai", {{"geminiModel", setting}}}}}}}}.dump());
    EXPECT_EQ(app.ok("ai_list_gemini_models"), expected);
  }
  // The list comes from the saved setting; no model service is asked.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AiAnalysesCommands, TheKeyIsPresentOnlyWhenSignedInAndConfigured) {
  const auto configure = [](QuorvelProcess& app, bool configured) {
    app.ok("save_user_profile", Json{{"input", {{"settings", {{"ai", {{"configured", configured}}}}}}}}.dump());
  };
  {
    QuorvelProcess signed_out(home.path());
    configure(signed_out, true);
    EXPECT_EQ(signed_out.ok("ai_has_api_key", R"({"provider":"openai"})"), false);
  }
  sign_in();
  QuorvelProcess app(home.path());
  configure(app, false);
  EXPECT_EQ(app.ok("ai_has_api_key", R"({"provider":"gemini"})"), false);
  configure(app, true);
  // The name does not affect the answer here: "Other" also gives true, unlike the one-shot
  // commands, which refuse a provider they do not know. The argument must still be present, as the
  // last check shows.
  for (const char* provider : {"openai", "gemini", "Other"}) {
    SCOPED_TRACE(provider);
    EXPECT_EQ(app.ok("ai_has_api_key", Json{{"provider", provider}}.dump()), true);
  }
  EXPECT_EQ(app.err("ai_has_api_key", "{}"),
            "invalid args `provider` for command `ai_has_api_key`: command ai_has_api_key missing required key provider");
}

}  // namespace ai_analyses_commands_integration_test
}  // namespace quorvel
