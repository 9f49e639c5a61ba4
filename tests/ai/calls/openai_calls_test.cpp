/*
 * Drives the OpenAI structured and chat calls against a scripted HTTP server and checks the
 * replies, the error text and the request bodies. Structured calls must ask for a JSON response
 * format and send no tools, while chat calls do the reverse. The fixture registers one e-mail
 * placeholder before each test, in the same PII session that the call context points to. Replies
 * are used up in scripted order, and sent bodies are read back by that same index.
 */
#include "ai/calls/openai_calls.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "core/json.hpp"
#include "fakes/fake_http_server.hpp"
#include "pii/pii_session.hpp"
#include "support/cloud_vault.hpp"

namespace quorvel::ai {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeHttpStep;

constexpr const char* kPath = "/v1/chat/completions";

class OpenAiCallsTest : public ::testing::Test {
 protected:
  // The placeholder exists before the test body runs, so a test can build it into the reply it
  // scripts.
  OpenAiCallsTest() {
    cloud.sign_in("acc", "ref");
    email = *pii::assign_pii_placeholder(*pii::lock_pii_session(guarded), pii::PiiKind::kEmail, "ana@x.com");
  }

  core::Json sent_body(std::size_t index = 0) const { return core::parse_json(server.requests_to(kPath).at(index).body); }

  FakeHttpServer server;
  testing::CloudVault cloud;
  pii::GuardedPiiSession guarded;
  std::string email;
  // Must follow the server, vault and session, whose addresses and URL it takes. The base has no
  // /v1 here, unlike a base that carries its version, because the call adds the whole of kPath.
  ModelCallContext context{.vault = &cloud.vault, .pii = &guarded, .openai_base = server.base_url()};
  const std::vector<AiMessage> messages{AiMessage{.role = "user", .content = "Describe orders"}};
};

TEST_F(OpenAiCallsTest, StructuredCallsAskForJsonUnderTheOneSchemaNameWithoutTools) {
  // The content is JSON inside a JSON string, hence the escaped quotes. Once decoded it is an
  // object whose "to" holds the placeholder, which the call then replaces with the address.
  const std::string answer = R"({"choices":[{"message":{"content":"{\"to\":\")" + email + R"(\"}"}}]})";
  server.script(kPath, {FakeHttpStep::json(200, answer), FakeHttpStep::json(200, answer)});
  const core::RawJson schema{R"({"type":"object","properties":{"intent":{"type":"string"}}})"};

  const AiChatReply with_schema = openai_structured_call(context, schema, 300, ApiKeyCredential{"sk-1"}, "gpt-4o",
                                                         "Plan it.", messages);
  // With neither schema nor token limit, the format falls back to json_object and max_tokens is
  // left out instead of being sent as null.
  openai_structured_call(context, std::nullopt, std::nullopt, ApiKeyCredential{"sk-1"}, "gpt-4o", "Plan it.", messages);

  EXPECT_EQ(with_schema.content, R"({"to":"ana@x.com"})");
  const core::Json first = sent_body(0);
  // Comparing the dumped text fixes the order of the keys as well as their values, and shows the
  // caller's schema embedded as an object, not as a string.
  EXPECT_EQ(first.at("response_format").dump(),
            R"({"type":"json_schema","json_schema":{"name":"table_enrichment","strict":true,)"
            R"("schema":{"type":"object","properties":{"intent":{"type":"string"}}}}})");
  EXPECT_EQ(first.at("max_tokens"), 300);
  EXPECT_FALSE(first.contains("tools"));
  EXPECT_FALSE(first.contains("tool_choice"));
  // The system prompt travels as the first message, ahead of the caller's own.
  EXPECT_EQ(first.at("messages").at(0).at("content"), "Plan it.");
  const core::Json second = sent_body(1);
  EXPECT_EQ(second.at("response_format").dump(), R"({"type":"json_object"})");
  EXPECT_FALSE(second.contains("max_tokens"));
}

TEST_F(OpenAiCallsTest, ChatCallsSendTheCallersToolsAndReturnErrorsUnchanged) {
  server.script(kPath, {FakeHttpStep::json(200, R"({"choices":[{"message":{"content":"read"}}]})"),
                        FakeHttpStep::json(400, R"({"error":"bad model"})")});
  const std::vector<AiToolDefinition> tools{{"run_sql", "Runs SQL", core::RawJson{R"({"type":"object"})"}}};

  EXPECT_EQ(openai_chat_call(context, ApiKeyCredential{"sk-1"}, "gpt-4o", "Route it.", messages, tools, "required")
                .content,
            "read");
  const core::Json body = sent_body(0);
  EXPECT_EQ(body.at("tools").at(0).at("function").at("name"), "run_sql");
  EXPECT_EQ(body.at("tool_choice"), "required");
  EXPECT_FALSE(body.contains("response_format"));

  try {
    openai_chat_call(context, ApiKeyCredential{"sk-1"}, "gpt-4o", "Route it.", messages, {}, "none");
    ADD_FAILURE() << "an error status must fail the call";
  } catch (const core::AppError& error) {
    // The server's error body is passed on word for word after the status code and reason.
    EXPECT_EQ(core::app_error_to_string(error), R"(Query error: OpenAI API error (400 Bad Request): {"error":"bad model"})");
  }
}

}  // namespace
}  // namespace quorvel::ai
