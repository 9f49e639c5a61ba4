#include "db/connection/connection_input.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "db/connection/host_name.hpp"
#include "store/writes.hpp"

namespace quorvel::db {
namespace {

constexpr std::string_view kRequired =
    R"("projectId":"p","name":"n","dbType":"postgresql","host":"LocalHost","port":5432,"username":"u","database":"d")";

std::string input_json(std::string_view extra, std::string_view tail = R"(,"sslMode":"disable","pinned":false,"timeoutSecs":0)") {
  return "{" + std::string(kRequired) + std::string(tail) + std::string(extra) + "}";
}

std::string read_error(const std::string& json) {
  try {
    core::read_json_text<ConnectionInput>(json);
  } catch (const core::JsonReadError& error) {
    return error.what();
  }
  return "accepted";
}

TEST(ConnectionInputReading, AppliesTheRecordRules) {
  const ConnectionInput minimal = core::read_json_text<ConnectionInput>(input_json(""));
  EXPECT_FALSE(minimal.id || minimal.password || minimal.schema_path || minimal.schema || minimal.read_only ||
               minimal.ssh || minimal.privacy || minimal.connection_url || minimal.updated_at);

  EXPECT_EQ(read_error(input_json("", R"(,"pinned":false)")), "missing field `sslMode`");
  EXPECT_EQ(read_error(input_json("", R"(,"sslMode":"disable","timeoutSecs":1)")), "missing field `pinned`");
  EXPECT_EQ(read_error(input_json("", R"(,"sslMode":"disable","pinned":true)")), "missing field `timeoutSecs`");
  const std::vector<std::pair<std::string_view, std::string_view>> refused = {
      {R"("port":5432)", R"("port":70000)"},          {R"("port":5432)", R"("port":5432.5)"},
      {R"("dbType":"postgresql")", R"("dbType":"postgres")"}, {R"("dbType":"postgresql")", R"("dbType":"PostgreSQL")"},
      {R"("pinned":false)", R"("pinned":null)"}};
  for (const auto& [good, bad] : refused) {
    SCOPED_TRACE(bad);
    std::string json = input_json("");
    json.replace(json.find(good), good.size(), bad);
    EXPECT_NE(read_error(json), "accepted");
  }
  EXPECT_EQ(read_error(input_json(R"(,"ssh":{})")), "missing field `enabled`");

  const ConnectionInput with_port_zero = core::read_json_text<ConnectionInput>(
      "{" + std::string(R"("projectId":"p","name":"n","dbType":"sqlite","host":"","port":0,"username":"",)") +
      R"("database":"f","sslMode":"disable","pinned":false,"timeoutSecs":0,"ssh":{"enabled":false},"privacy":{}})");
  EXPECT_EQ(with_port_zero.port, 0);
  EXPECT_EQ(with_port_zero.ssh, (SshInput{.enabled = false, .host = "", .port = 22, .username = ""}));
  EXPECT_EQ(with_port_zero.privacy, pii::PrivacySettings{});
}

TEST(ConnectionSettings, NormalisesHostAndBuildsTheTestRecord) {
  EXPECT_EQ(normalize_host("LOCALHOST"), "127.0.0.1");
  EXPECT_EQ(normalize_host(" localhost "), " localhost ");
  EXPECT_EQ(normalize_host("DB.Example"), "db.example");

  ConnectionInput input = core::read_json_text<ConnectionInput>(input_json(
      R"(,"ssh":{"enabled":true,"host":" jump ","username":" me ","auth":"password","keyPath":"/k","password":"s"})"));
  const store::ConnectionRecord record = store::record_from_input(input);
  EXPECT_EQ(record.id.size(), 36u);
  EXPECT_EQ(record.host, "127.0.0.1");
  EXPECT_FALSE(record.read_only);
  EXPECT_EQ(record.ssh, (db::SshConfig{.host = "jump", .port = 22, .username = "me"}));

  // Twelve keys, readOnly last, without the optional ones.
  EXPECT_EQ(core::to_json_text(store::ConnectionRecord{.id = "i", .project_id = "p", .name = "n", .host = "h"}),
            R"({"id":"i","projectId":"p","name":"n","dbType":"postgresql","host":"h","port":0,"username":"",)"
            R"("database":"","sslMode":"disable","pinned":false,"timeoutSecs":30,"readOnly":false})");
}

}  // namespace
}  // namespace quorvel::db
