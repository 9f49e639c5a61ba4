// The commands that write knowledge into a connection's index, over the real
// binary with the cloud model proxy faked on loopback: enrichment in batches
// and waves (request bodies compared with reviewed texts in
// golden/enrichment/), column profiles, business rules with their
// synchronisation record, and the three writers at once on one index.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/cloud_vault.hpp"
#include "support/file_text.hpp"
#include "support/quorvel_process.hpp"
#include "support/scoped_env.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace quorvel {
namespace index_writer_commands_integration_test {

namespace fs = std::filesystem;
using core::Json;
using fakes::FakeHttpServer;
using fakes::FakeHttpStep;
using testing::QuorvelProcess;

// Path the fake server files requests under. It is the only path these tests count, so calls the
// binary makes elsewhere do not disturb the request totals.
constexpr const char* kProxy = "/ai/proxy";
constexpr const char* kUserId = "u-1";
// The command's error joins its own code with the proxy's message text, so this must match the
// message in the reply scripted by the rate limit test.
constexpr std::string_view kRateLimited = "CLOUD_RATE_LIMIT:Too many AI proxy requests";

// Zero-padded to two digits, so sorting names as text keeps them in numeric order up to t99: t02
// comes before t10.
std::string table_name(int i) { return fmt::format("t{:02}", i); }

// A table that differs from its neighbours by name alone. A column marked as key is also made not
// nullable, so the two flags cannot contradict each other.
Json table_payload(int i) {
  const auto column = [](const char* name, const char* type, bool key) {
    return Json{{"name", name}, {"dataType", type}, {"isNullable", !key}, {"isPrimaryKey", key},
                {"isAutoIncrement", false}};
  };
  Json table = {{"schema", "public"},
                {"name", table_name(i)},
                {"tableType", "BASE TABLE"},
                {"columns",
                 {column("id", "int4", true), column("amount", "numeric(12,2)", false),
                  column("status", "varchar(20)", false), column("created_at", "timestamptz", false)}}};
  return table;
}

Json build_args(const std::string& connection_id, int tables) {
  Json payload = {{"connectionId", connection_id}, {"dbType", "postgresql"}, {"database", "shop"},
                  {"tables", Json::array()}};
  for (int i = 0; i < tables; ++i) payload["tables"].push_back(table_payload(i));
  return Json{{"payload", payload}};
}

// Fields in `more` are added to the connection id. A "connectionId" in it would replace the first
// argument, because update overwrites equal keys.
std::string id_args(const std::string& connection_id, const Json& more = Json::object()) {
  Json args = {{"connectionId", connection_id}};
  args.update(more);
  return args.dump();
}

// The user text of a provider request the proxy received.
std::string user_text(const Json& body) {
  // A body with "messages" has the OpenAI shape and its user message is searched by role. Without
  // one, the text is taken from the Gemini shape's first part; a body in neither shape throws.
  if (body.contains("messages")) {
    for (const Json& message : body.at("messages")) {
      if (message.at("role") == "user") return message.at("content").get<std::string>();
    }
  }
  return body.at("contents").at(0).at("parts").at(0).at("text").get<std::string>();
}

// The bare table names a request asks about, in its order.
std::vector<std::string> asked_tables(const Json& body) {
  std::vector<std::string> names;
  const std::string text = user_text(body);
  // The text is a run of blocks parted by blank lines, each opening with "schema.table". For
  // "public.t00\n...\n\npublic.t01\n..." the result is t00, t01.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t line_end = text.find('\n', start);
    const std::string header = text.substr(start, line_end - start);
    // The name is what follows the first dot. A header without a dot is kept whole, since npos + 1
    // wraps to 0.
    names.push_back(header.substr(header.find('.') + 1));
    const std::size_t next = text.find("\n\n", start);
    // With no blank line left this was the last block. Text that ends in a blank line stops the
    // loop instead, as start then equals the size.
    if (next == std::string::npos) break;
    start = next + 2;
  }
  return names;
}

// Wraps the model's text as the chosen provider would and puts that under "body", the envelope the
// proxy uses. The shape must suit the provider named in the call, not the one in the text.
FakeHttpStep proxy_answer(bool gemini, const std::string& text) {
  Json body = gemini ? Json{{"candidates", Json::array({Json{{"content", Json{{"role", "model"},
                                                                                {"parts", Json::array({Json{{"text", text}}})}}},
                                                              {"finishReason", "STOP"}}})}}
                     : Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", text}}},
                                                          {"finish_reason", "stop"}}})}};
  return FakeHttpStep::json(200, Json{{"body", body}}.dump());
}

// A reply describing every asked table as an event table.
std::string describing_reply(const std::vector<std::string>& tables) {
  const auto described = [](const std::string& name) {
    return Json{{"description", "About " + name}, {"aliases", {name + " rows"}}, {"keywords", {name}},
                {"entityKind", "event"}, {"concepts", {"activity"}}, {"columns", Json::array()},
                {"relations", Json::array()}};
  };
  // A request about one table is answered with the bare object, without "table" or a surrounding
  // list. With seventeen tables this is the form the last batch, t16 alone, receives.
  if (tables.size() == 1) return described(tables.front()).dump();
  Json reply = {{"tables", Json::array()}};
  for (const std::string& name : tables) {
    Json element = described(name);
    element["table"] = name;
    reply["tables"].push_back(element);
  }
  return reply.dump();
}

// Fixture with a fake proxy and a fresh home directory. Tests create the binary in their own
// bodies, after these members, so it starts with the cloud address already in the environment.
class IndexWriterCommands : public ::testing::Test {
 protected:
  // Tests that need a signed-in user call this before they start the binary, so the profile is in
  // place when the process comes up.
  void sign_in() { testing::sign_in_binary_profile(home.path(), kUserId, "acc-1", "ref-1"); }
  // Directory of the signed-in user. Without sign_in the binary works under "guest", so this path
  // and the index helpers built on it suit signed-in tests only.
  fs::path profile_dir() const { return home.path() / "data" / "com.tamberworks.quorvel" / "users" / kUserId; }
  fs::path folder(const std::string& id) const { return profile_dir() / "schema-rag" / id; }
  // Reads the file anew on each call, so it shows what the binary has written by then and not a
  // copy kept from before.
  Json stored_index(const std::string& id) const {
    return core::parse_json(testing::read_file_text(folder(id) / "index.json"));
  }
  // Looks the table up under its full "public.tNN" key and throws when the index has no such
  // table.
  Json entry(const std::string& id, int table) const {
    return stored_index(id).at("tables").at("public." + table_name(table));
  }
  void edit_index(const std::string& id, const std::function<void(Json&)>& edit) {
    Json index = stored_index(id);
    edit(index);
    testing::write_file_text(folder(id) / "index.json", index.dump());
  }

  // Answers every proxy request with `reply_for` of its asked tables.
  void answer_with(std::function<FakeHttpStep(const std::vector<std::string>&)> reply_for) {
    // The handler is kept by the server after this function returns, so it holds `reply_for` by
    // copy. The provider's request sits under "body" of what the proxy receives, hence the
    // unwrapping before the tables are read.
    server.set_handler([reply_for](const fakes::RecordedRequest& request) -> std::optional<FakeHttpStep> {
      const Json body = core::parse_json(request.body).at("body");
      return reply_for(asked_tables(body));
    });
  }
  void describe_everything(bool gemini) {
    answer_with([gemini](const std::vector<std::string>& tables) {
      return proxy_answer(gemini, describing_reply(tables));
    });
  }

  std::vector<Json> received_bodies() const {
    std::vector<Json> bodies;
    for (const auto& request : server.requests_to(kProxy)) bodies.push_back(core::parse_json(request.body));
    return bodies;
  }

  // Must be declared before cloud_url, whose initialiser asks it for the base URL; members are
  // built in declaration order.
  FakeHttpServer server;
  testing::ScopedEnv cloud_url{"QUORVEL_CLOUD_API_URL", server.base_url().c_str()};
  testing::TempDir home;
};

// Seventeen tables: five requests, four in the first wave and the fifth at
// least 400 ms after them, each body as reviewed for both providers.
TEST_F(IndexWriterCommands, EnrichSendsFiveRequestsInTwoWavesWithTheReviewedBodies) {
  sign_in();
  QuorvelProcess app(home.path());
  const fs::path golden_dir = fs::path(QUORVEL_COMMANDS_GOLDEN_DIR) / "enrichment";
  // Both providers run in one process, each on an index of its own, so the second run finds
  // seventeen tables still to enrich.
  for (const std::string provider : {"openai", "gemini"}) {
    SCOPED_TRACE(provider);
    const bool gemini = provider == "gemini";
    const std::string id = "c-" + provider;
    ASSERT_EQ(app.ok("ai_schema_index_build", build_args(id, 17).dump()).at("tableCount"), 17);
    describe_everything(gemini);
    // The server's log keeps growing across the loop. The count taken here lets the second
    // provider's run drop the five requests of the first.
    const std::size_t before = server.requests_to(kProxy).size();
    const Json status = app.ok("ai_schema_index_enrich",
                               id_args(id, {{"provider", provider}, {"model", gemini ? "gemini-2.5-flash" : "gpt-4.1-mini"}}));
    EXPECT_EQ(status.at("enrichedCount"), 17);
    EXPECT_EQ(status.at("pendingEnrichmentCount"), 0);
    // The merge's status is computed while the run still holds its mark.
    EXPECT_EQ(status.at("enriching"), true);
    EXPECT_EQ(app.ok("ai_schema_index_status", id_args(id)).at("enriching"), false);

    std::vector<fakes::RecordedRequest> sent = server.requests_to(kProxy);
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(sent.size(), 5u);
    std::vector<Json> envelopes;
    for (const auto& request : sent) envelopes.push_back(core::parse_json(request.body));
    // Requests of one wave run side by side and may arrive in any order, so the wave's end is the
    // latest arrival among the first four, not simply the fourth.
    const auto first_wave_end = std::max_element(sent.begin(), sent.begin() + 4, [](const auto& a, const auto& b) {
      return a.received < b.received;
    });
    // Batches hold four tables: 17 = 4 * 4 + 1, which leaves t16 alone for the second wave.
    EXPECT_EQ(asked_tables(envelopes[4].at("body")), std::vector<std::string>{"t16"});
    EXPECT_GE(sent[4].received - first_wave_end->received, std::chrono::milliseconds(400));

    // Arrival order within a wave can change from run to run. Sorting by the tables asked about,
    // t00's batch before t04's, gives the golden text a fixed order.
    std::sort(envelopes.begin(), envelopes.end(), [](const Json& a, const Json& b) {
      return asked_tables(a.at("body")) < asked_tables(b.at("body"));
    });
    Json reviewed = Json::array();
    for (Json envelope : envelopes) {
      // The event id is overwritten with a fixed text so that its value takes no part in the
      // comparison; the rest of the envelope is compared as sent.
      envelope["clientEventId"] = "<client-event-id>";
      reviewed.push_back(envelope);
    }
    // QUORVEL_UPDATE_GOLDEN=1 rewrites the reviewed text (then review the diff).
    if (std::getenv("QUORVEL_UPDATE_GOLDEN") != nullptr) {
      testing::write_file_text(golden_dir / (provider + ".json"), reviewed.dump(2) + "\n");
    }
    const std::string golden = testing::read_file_text(golden_dir / (provider + ".json"));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(reviewed.dump(2) + "\n", golden);
    // t05 is the second table of the second batch, so this also shows that a reply with several
    // tables is spread over the right entries.
    const Json landed = entry(id, 5);
    EXPECT_EQ(landed.at("enrichment").at("description"), "About t05");
    EXPECT_EQ(landed.at("enrichment").at("entityKind"), "event");
  }
}

// Replies as a model sends them: prose around the JSON, names in another
// case, elements by position, a bare string, a batch cut off after its first
// object; tables without a usable reply count an attempt.
TEST_F(IndexWriterCommands, ScriptedRepliesLandAsTheMergeReadsThem) {
  sign_in();
  QuorvelProcess app(home.path());
  ASSERT_EQ(app.ok("ai_schema_index_build", build_args("c1", 5).dump()).at("tableCount"), 5);
  // Keyed by the first table of a batch. The first run asks for t00 to t03 and for t04; the second
  // asks for t02, t03 and t04 together. A batch that starts with any other table makes `at` throw.
  const std::map<std::string, std::string> replies = {
      {"t00",
       R"(Here it is: {"tables":[{"table":"T00","description":"a","entityKind":"event"},)"
       R"({"table":"  ","description":"b","entityKind":"party"}]} Enjoy.)"},
      {"t04", R"("just text")"},
      {"t02", R"({"tables":[{"table":"t02","description":"c","concepts":["x"]},{"table":"t03","descr)"},
  };
  answer_with([&replies](const std::vector<std::string>& tables) {
    return proxy_answer(false, replies.at(tables.front()));
  });
  const Json first = app.ok("ai_schema_index_enrich", id_args("c1", {{"provider", "openai"}, {"model", ""}}));
  // t00 and t01 count. t04 also receives an enrichment, made from its own name, but that does not
  // make it an enriched table.
  EXPECT_EQ(first.at("enrichedCount"), 2);
  // The reply names "T00", so names are matched without regard to case.
  EXPECT_EQ(entry("c1", 0).at("enrichment").at("entityKind"), "event");
  // The second element's name is blank, so its position in the batch decides: index 1 is t01.
  EXPECT_EQ(entry("c1", 1).at("enrichment").at("description"), "b");
  // t02 was asked about but the reply had no element for it, which costs one attempt.
  EXPECT_EQ(entry("c1", 2).value("enrichmentAttempts", 0), 1);
  // A bare string is valid JSON but describes nothing, so the stored text falls back to the table
  // name. It is not counted as a failed attempt, yet the table is asked about again in the next
  // run.
  EXPECT_EQ(entry("c1", 4).at("enrichment").dump(), R"({"description":"t04","aliases":[],"keywords":["t04"]})");
  EXPECT_EQ(entry("c1", 4).value("enrichmentAttempts", 0), 0);
  EXPECT_EQ(core::parse_json(server.requests_to(kProxy).front().body).at("body").at("model"), "");

  const Json second = app.ok("ai_schema_index_enrich", id_args("c1", {{"provider", "openai"}, {"model", "m"}}));
  EXPECT_EQ(second.at("enrichedCount"), 3);
  // The reply breaks off inside t03's object. The complete object before the break is still used.
  EXPECT_EQ(entry("c1", 2).at("enrichment").at("concepts"), Json::array({"x"}));
  // t03 went unanswered in both runs and reaches 2. t04 went unanswered for the first time here,
  // after its bare string had cost nothing, and so reaches 1.
  EXPECT_EQ(entry("c1", 3).value("enrichmentAttempts", 0), 2);
  EXPECT_EQ(entry("c1", 4).value("enrichmentAttempts", 0), 1);
  // Two requests in the first run and one in the second, whose three tables fit into a single
  // batch.
  EXPECT_EQ(server.requests_to(kProxy).size(), 3u);
}

// The proxy's rate limit in the first wave: the other batches of the wave
// land, no second wave starts, and the call reports the limit.
TEST_F(IndexWriterCommands, ARateLimitEndsTheRunAfterItsWave) {
  sign_in();
  QuorvelProcess app(home.path());
  ASSERT_EQ(app.ok("ai_schema_index_build", build_args("c1", 17).dump()).at("tableCount"), 17);
  answer_with([](const std::vector<std::string>& tables) {
    // Batches start at t00, t04, t08 and t12 in the first wave, so this picks the second one. The
    // reply has status 400, so the limit is recognised without a 429.
    if (tables.front() == "t04") {
      return FakeHttpStep::json(400, R"({"code":"rate_limited","message":"Too many AI proxy requests"})");
    }
    return proxy_answer(false, describing_reply(tables));
  });
  EXPECT_EQ(app.err("ai_schema_index_enrich", id_args("c1", {{"provider", "openai"}, {"model", "m"}})), kRateLimited);
  // Four requests are one full wave. The fifth batch, t16, would have made a fifth.
  EXPECT_EQ(server.requests_to(kProxy).size(), 4u);
  for (int i = 0; i < 17; ++i) {
    SCOPED_TRACE(i);
    const Json e = entry("c1", i);
    // The refused batch is t04 to t07, which is charged one attempt per table. t16 was not asked
    // about and so has neither an enrichment nor an attempt.
    const bool limited = i >= 4 && i < 8;
    EXPECT_EQ(e.contains("enrichment"), !limited && i < 16);
    EXPECT_EQ(e.value("enrichmentAttempts", 0), limited ? 1 : 0);
  }
  const Json status = app.ok("ai_schema_index_status", id_args("c1"));
  EXPECT_EQ(status.at("enriching"), false);
  // Four tables of the refused batch and t16: 4 + 1 = 5. One attempt does not take a table off the
  // pending list.
  EXPECT_EQ(status.at("pendingEnrichmentCount"), 5);
}

// While a run waits for the model a second call only reports the status;
// the mark goes with the run.
TEST_F(IndexWriterCommands, ASecondCallDuringARunSendsNothing) {
  sign_in();
  QuorvelProcess app(home.path());
  ASSERT_EQ(app.ok("ai_schema_index_build", build_args("c1", 2).dump()).at("tableCount"), 2);
  answer_with([](const std::vector<std::string>& tables) {
    FakeHttpStep step = proxy_answer(false, describing_reply(tables));
    // Holds the reply back until the server is told to release "reply", which keeps the first run
    // in progress for as long as the test needs.
    step.chunks.front().await_release = "reply";
    return step;
  });
  const int running = app.send_call("ai_schema_index_enrich", id_args("c1", {{"provider", "openai"}, {"model", "m"}}));
  // The second call may go out only after the first run has reached the model. Sent earlier, it
  // might be the one that starts the run.
  ASSERT_TRUE(server.await_requests(kProxy, 1, std::chrono::seconds(20)));
  const Json during = app.ok("ai_schema_index_enrich", id_args("c1", {{"provider", "gemini"}, {"model", "m"}}));
  EXPECT_EQ(during.at("enriching"), true);
  // Nothing has been merged while the reply is held, so both tables are still pending.
  EXPECT_EQ(during.at("pendingEnrichmentCount"), 2);
  EXPECT_EQ(server.requests_to(kProxy).size(), 1u);
  // Has to come before waiting for the first call's answer, which cannot arrive while the reply is
  // held.
  server.release("reply");
  const testing::CallAnswer done = app.answer(running);
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_EQ(done.value.at("enrichedCount"), 2);
  EXPECT_EQ(app.ok("ai_schema_index_status", id_args("c1")).at("enriching"), false);
}

// Signed out, the call fails after the selection (whose bookkeeping is
// saved: a given-up table gets its new chance) and leaves no mark.
TEST_F(IndexWriterCommands, SignedOutFailsAfterTheSelectionWithoutAMark) {
  QuorvelProcess app(home.path());
  ASSERT_EQ(app.ok("ai_schema_index_build", build_args("c1", 2).dump()).at("tableCount"), 2);
  // Nobody is signed in, so the index is in the guest directory and the fixture's helpers do not
  // reach it.
  const fs::path guest_index = app.data_dir() / "guest" / "schema-rag" / "c1" / "index.json";
  Json index = core::parse_json(testing::read_file_text(guest_index));
  // Marks t01 as given up after three attempts. The file is changed under the running process, so
  // the next command has to read it from disk for this to matter.
  index["tables"]["public.t01"]["enrichmentAttempts"] = 3;
  testing::write_file_text(guest_index, index.dump());
  // Provider names are matched with their exact case. This error is reported although nobody is
  // signed in, so the name is checked before the login.
  EXPECT_EQ(app.err("ai_schema_index_enrich", id_args("c1", {{"provider", "OpenAI"}, {"model", "m"}})),
            "Unknown AI provider: OpenAI");
  EXPECT_EQ(app.err("ai_schema_index_enrich", id_args("c1", {{"provider", "openai"}, {"model", "m"}})),
            "Store error: AI_REQUIRES_LOGIN");
  const Json after = core::parse_json(testing::read_file_text(guest_index));
  EXPECT_FALSE(after.at("tables").at("public.t01").contains("enrichmentAttempts"));
  const Json status = app.ok("ai_schema_index_status", id_args("c1"));
  EXPECT_EQ(status.at("enriching"), false);
  // Both tables are pending again, including t01, whose count of three had been taken away.
  EXPECT_EQ(status.at("pendingEnrichmentCount"), 2);
  // Looks at every path and not just the proxy's: without a login no request leaves the binary.
  EXPECT_TRUE(server.requests().empty());
}

// Follows profiles from the pending list through apply to clear. The index has 30 tables, more
// than the default limit, so that the limit shows in the counts.
TEST_F(IndexWriterCommands, ProfilesAreAppliedListedAndCleared) {
  sign_in();
  QuorvelProcess app(home.path());
  ASSERT_EQ(app.ok("ai_schema_index_build", build_args("c1", 30).dump()).at("tableCount"), 30);
  // Without a limit, 25 of the 30 pending tables are returned.
  EXPECT_EQ(app.ok("ai_schema_index_pending_profiles", id_args("c1")).size(), 25u);
  // A limit of 0 is raised to 1 and does not mean an empty or unlimited list.
  EXPECT_EQ(app.ok("ai_schema_index_pending_profiles", id_args("c1", {{"limit", 0}})).size(), 1u);
  // Null is treated like a missing argument for both fields.
  EXPECT_EQ(app.ok("ai_schema_index_pending_profiles", id_args("c1", {{"limit", nullptr}, {"tables", nullptr}})).size(),
            25u);
  // An empty list, unlike null, selects no table at all.
  EXPECT_EQ(app.ok("ai_schema_index_pending_profiles", id_args("c1", {{"tables", Json::array()}})), Json::array());
  // Names are accepted in another case, and with or without the schema.
  const Json picked = app.ok("ai_schema_index_pending_profiles", id_args("c1", {{"tables", {"T03", "Public.T07"}}}));
  ASSERT_EQ(picked.size(), 2u);
  // Collected in the order they are written, because the test fixes the order of the keys as well
  // as their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : picked.at(0).items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "name", "tableType", "columns", "foreignKeys", "indexes"}));
  EXPECT_EQ(picked.at(0).at("columns").at(0).dump(),
            R"({"name":"id","dataType":"int4","isNullable":false,"isPrimaryKey":true,"isAutoIncrement":false,"defaultValue":null})");
  EXPECT_FALSE(picked.at(0).contains("definition"));
  EXPECT_EQ(picked.at(1).at("name"), "t07");
  // The JSON is put together as text so that 2.0, -1 and the quoted "5" reach the command exactly
  // so. The limit has to be a whole number that is not negative; no value is converted or clamped
  // up from below zero.
  for (const char* limit : {"2.0", "-1", "\"5\""}) {
    SCOPED_TRACE(limit);
    EXPECT_TRUE(app.err("ai_schema_index_pending_profiles", std::string(R"({"connectionId":"c1","limit":)") + limit + "}")
                    .starts_with("invalid args `limit` for command `ai_schema_index_pending_profiles`: "));
  }

  // One profile for an indexed table and one for a table the index does not know. The unknown one
  // is passed over without failing the call, so one table of 30 is profiled and 29 stay pending.
  const Json profiles = Json::array({Json{{"table", "public.t03"}, {"rowCount", 10}},
                                     Json{{"table", "public.nope"}, {"columns", Json::array()}}});
  const Json status = app.ok("ai_schema_index_apply_profiles", Json{{"connectionId", "c1"}, {"profiles", profiles}}.dump());
  EXPECT_EQ(status.at("profiledCount"), 1);
  EXPECT_EQ(status.at("pendingProfileCount"), 29);
  // A table that has its profile is left out even when it is asked for by name.
  EXPECT_EQ(app.ok("ai_schema_index_pending_profiles", id_args("c1", {{"tables", {"t03"}}})), Json::array());
  // The profile was sent without columns and is stored with an empty list.
  EXPECT_EQ(entry("c1", 3).at("profile").dump(), R"({"table":"public.t03","rowCount":10,"columns":[]})");
  EXPECT_TRUE(app.err("ai_schema_index_apply_profiles",
                      Json{{"connectionId", "c1"}, {"profiles", {Json{{"table", "public.t04"}, {"rowCount", 1.5}}}}}.dump())
                  .starts_with("invalid args `profiles` for command `ai_schema_index_apply_profiles`: "));
  EXPECT_TRUE(app.ok("ai_schema_index_clear_profiles", Json{{"connectionId", "c1"}, {"tables", {"public.t03"}}}.dump())
                  .is_null());
  EXPECT_EQ(app.ok("ai_schema_index_status", id_args("c1")).at("profiledCount"), 0);
}

// A masked connection's e-mail column values are registered by the apply;
// an unmasked connection's are not.
TEST_F(IndexWriterCommands, ProfileValuesOfPersonalColumnsAreMaskedOnlyForMaskedConnections) {
  QuorvelProcess app(home.path());
  const fs::path database = home.path() / "people.db";
  testing::sqlite_exec(database, "CREATE TABLE people (email TEXT)");
  // Saves a SQLite connection with the given masking choice and opens it. Both connections use the
  // same file, so masking is the only setting that separates them besides the name.
  const auto connect = [&](const std::string& name, bool mask) {
    const Json input = {{"projectId", "p"}, {"name", name},       {"dbType", "sqlite"},   {"host", ""},
                        {"port", 0},        {"username", ""},     {"database", database}, {"sslMode", "disable"},
                        {"pinned", false},  {"timeoutSecs", 10}, {"privacy", Json{{"maskPii", mask}}}};
    const std::string id = app.ok("save_connection", Json{{"input", input}}.dump()).at("id").get<std::string>();
    app.ok("connect", Json{{"id", id}}.dump());
    return id;
  };
  const std::string masked = connect("masked", true);
  const std::string plain = connect("plain", false);
  // Holds two different personal values, the minimum and one domain value. The database table
  // itself is empty, so whatever is registered must come from this profile.
  const Json profiles = Json::array({Json{{"table", "main.people"},
                                          {"columns", {Json{{"column", "email"},
                                                            {"min", "ana@example.com"},
                                                            {"domain", {{"values", {"bo@example.com"}}}}}}}}});
  // The unmasked connection goes first because the test reads one total for the process: it must
  // still be 0 here, and the masked apply then brings it to 2.
  app.ok("ai_schema_index_apply_profiles", Json{{"connectionId", plain}, {"profiles", profiles}}.dump());
  EXPECT_EQ(app.ok("pii_stats").at("trackedValues"), 0);
  app.ok("ai_schema_index_apply_profiles", Json{{"connectionId", masked}, {"profiles", profiles}}.dump());
  EXPECT_EQ(app.ok("pii_stats").at("trackedValues"), 2);
}

// Business rules are kept in two places, the rules themselves and a record for synchronisation.
// The test compares both after normal saves and again when writing the record fails.
TEST_F(IndexWriterCommands, RulesAreSavedWithTheirSynchronisationRecord) {
  QuorvelProcess app(home.path());
  const fs::path store = app.data_dir() / "guest" / "quorvel.sqlite";
  EXPECT_EQ(app.ok("ai_get_business_rules", id_args("c1")).dump(), R"({"version":3,"text":""})");
  EXPECT_EQ(app.ok("ai_save_business_rules", Json{{"connectionId", "c1"}, {"store", Json::object()}}.dump()).dump(),
            R"({"version":3,"text":""})");
  // The record holds the same text the command answered with, defaults included, and the
  // connection is marked once as changed.
  EXPECT_EQ(testing::sqlite_rows(store, "SELECT payload FROM sync_blobs WHERE resource = 'business_rules' AND id = 'c1'"),
            (std::vector<testing::Row>{{R"({"version":3,"text":""})"}}));
  EXPECT_EQ(testing::sqlite_rows(store, "SELECT count(*) FROM sync_dirty WHERE resource = 'business_rules' AND id = 'c1'"),
            (std::vector<testing::Row>{{"1"}}));

  // Sends an older version number and 45 suggestions to see what saving normalises: the version
  // becomes 3 and the list is cut to 40.
  Json rules = {{"version", 1}, {"text", "## Paid\nOnly public.t01 rows."}, {"suggestions", Json::array()}};
  for (int i = 0; i < 45; ++i) {
    rules["suggestions"].push_back(Json{{"id", std::to_string(i)}, {"title", "t" + std::to_string(i)}, {"body", "b"}});
  }
  // An explicit null on the last suggestion. It is at index 44 before the cut and 39 after it,
  // where the field is expected to be gone.
  rules["suggestions"][44]["evidence"] = nullptr;
  const Json saved = app.ok("ai_save_business_rules", Json{{"connectionId", "c1"}, {"store", rules}}.dump());
  ASSERT_EQ(saved.at("suggestions").size(), 40u);
  // The oldest entries are dropped: of ids 0 to 44 the last 40 remain, which starts the list at 5.
  EXPECT_EQ(saved.at("suggestions").at(0).at("id"), "5");
  EXPECT_FALSE(saved.at("suggestions").at(39).contains("evidence"));
  EXPECT_EQ(saved.at("version"), 3);
  EXPECT_EQ(app.ok("ai_get_business_rules", id_args("c1")), saved);
  EXPECT_EQ(testing::sqlite_rows(store, "SELECT payload FROM sync_blobs WHERE resource = 'business_rules' AND id = 'c1'"),
            (std::vector<testing::Row>{{saved.dump()}}));
  EXPECT_TRUE(app.err("ai_save_business_rules",
                      Json{{"connectionId", "c1"}, {"store", {{"suggestions", {Json{{"tables", "x"}}}}}}}.dump())
                  .starts_with("invalid args `store` for command `ai_save_business_rules`: "));

  // Makes SQLite abort both inserts and updates on the record table, so the write fails whichever
  // of the two the save uses.
  testing::sqlite_exec(store,
                       "CREATE TRIGGER refuse_blob_updates BEFORE UPDATE ON sync_blobs BEGIN SELECT RAISE(ABORT, 'no'); END;"
                       "CREATE TRIGGER refuse_blob_inserts BEFORE INSERT ON sync_blobs BEGIN SELECT RAISE(ABORT, 'no'); END;");
  // The save still succeeds, so a failed record does not cost the user the rules.
  const Json refused = app.ok("ai_save_business_rules",
                              Json{{"connectionId", "c1"}, {"store", {{"text", "kept"}}}}.dump());
  EXPECT_EQ(refused.dump(), R"({"version":3,"text":"kept"})");
  EXPECT_EQ(app.ok("ai_get_business_rules", id_args("c1")).at("text"), "kept");
  // The record keeps the payload of the last save that reached it, while the rules have already
  // moved on to "kept".
  EXPECT_EQ(testing::sqlite_rows(store, "SELECT payload FROM sync_blobs WHERE resource = 'business_rules' AND id = 'c1'"),
            (std::vector<testing::Row>{{saved.dump()}}));
}

// Profiles applied, an enrichment merged and rules saved on one index at the
// same time, round after round: every change is in the index afterwards.
TEST_F(IndexWriterCommands, ConcurrentWritersLoseNoChange) {
  sign_in();
  QuorvelProcess app(home.path());
  constexpr int kRounds = 6;
  // Twice as many tables as rounds: t00 to t05 get a profile, and t06 to t11 stay without one as a
  // check that nothing else is written.
  ASSERT_EQ(app.ok("ai_schema_index_build", build_args("c1", kRounds * 2).dump()).at("tableCount"), kRounds * 2);
  describe_everything(false);
  std::string rules_text;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The text grows with each round because a save replaces the whole of it. The last save
    // therefore carries the rules of all rounds, each naming the table profiled in its round.
    rules_text += fmt::format("## Rule {}\nSee public.{} rows.\n", round, table_name(round));
    // The three calls are sent without waiting for an answer in between, so their changes to the
    // same index can overlap.
    const int apply = app.send_call(
        "ai_schema_index_apply_profiles",
        Json{{"connectionId", "c1"}, {"profiles", {Json{{"table", "public." + table_name(round)}, {"rowCount", round}}}}}
            .dump());
    // The limit of 1 gives one table and one request per round, which makes the totals at the end
    // exact.
    const int enrich = app.send_call("ai_schema_index_enrich", id_args("c1", {{"provider", "openai"}, {"model", "m"}, {"limit", 1}}));
    const int save = app.send_call("ai_save_business_rules",
                                   Json{{"connectionId", "c1"}, {"store", {{"text", rules_text}}}}.dump());
    // All three answers are awaited before the next round. An enrichment sent while another still
    // runs would only report the status, and the total would fall short.
    for (const int call : {apply, enrich, save}) {
      const testing::CallAnswer answer = app.answer(call);
      ASSERT_TRUE(answer.ok) << answer.value;
    }
  }
  const Json index = stored_index("c1");
  int enriched = 0;
  for (int i = 0; i < kRounds * 2; ++i) {
    SCOPED_TRACE(i);
    const Json& e = index.at("tables").at("public." + table_name(i));
    EXPECT_EQ(e.contains("profile"), i < kRounds);
    if (i < kRounds) {
      EXPECT_EQ(e.at("profile").at("rowCount"), i);
      // The table's document must contain the rule that names it, so a profile written over a rule
      // change, or the other way round, would show here.
      EXPECT_NE(e.at("document").get<std::string>().find(fmt::format("See public.{} rows.", table_name(i))),
                std::string::npos);
    }
    enriched += e.contains("enrichment") ? 1 : 0;
  }
  // Six rounds enrich six tables. Which ones they are is left open; a lost merge would lower the
  // count.
  EXPECT_EQ(enriched, kRounds);
  EXPECT_EQ(server.requests_to(kProxy).size(), static_cast<std::size_t>(kRounds));
}

}  // namespace index_writer_commands_integration_test
}  // namespace quorvel
