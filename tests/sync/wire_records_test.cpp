/*
 * Checks how the cloud's push and pull answers are read into records, and how requests to it are
 * written as JSON. Bodies in the tables go through reading_error, which turns a thrown AppError
 * into its text, so one table holds accepted and refused bodies alike. Accepted bodies whose
 * values matter are read a second time to look at the result. Nothing here needs a server, and the
 * tests may run in any order.
 */
#include "sync/wire_records.hpp"

#include <gtest/gtest.h>

#include "core/app_error.hpp"
#include "cloud/cloud_answer.hpp"

namespace quorvel::sync {
namespace wire_records_test {

// The Store text of reading `body` as T, or "" when it reads.
template <typename T>
std::string reading_error(const std::string& body) {
  // Only AppError becomes text; an exception of another type escapes and fails the test that
  // called.
  try {
    cloud::read_cloud_answer<T>(body);
    return "";
  } catch (const core::AppError& error) {
    return error.text();
  }
}

// Has no outer braces and no comma at either end: each body supplies them around it. The
// dashboards are left out on purpose, since an answer may lack them.
constexpr const char* kEmptyArrays = R"("workspaces":[],"projects":[],"connections":[],"folders":[],"favorites":[])";

TEST(WireRecords, PushAnswersFollowTheReadingRules) {
  struct Case {
    std::string body;
    std::string error;  // "" when the answer reads
  };
  // An answer may also be a JSON array holding the fields in order: accepted, conflicts,
  // serverTime. Unknown fields such as "warnings" are ignored, and the elements of "accepted" may
  // be objects or plain numbers.
  for (const Case& c : std::vector<Case>{
           {R"({"accepted":[],"conflicts":[]})", "missing field `serverTime`"},
           {R"({"accepted":[{"id":1}],"conflicts":[],"serverTime":"t","warnings":["slow"]})", ""},
           {R"([[1,2],[],"t"])", ""},
           {R"({"accepted":[],"accepted":[],"conflicts":[],"serverTime":"t"})", "duplicate field `accepted`"},
           {R"({"accepted":null,"conflicts":[],"serverTime":"t"})", "invalid type: null, expected a sequence"},
       }) {
    SCOPED_TRACE(c.body);
    const std::string error = reading_error<SyncPushResponse>(c.body);
    EXPECT_EQ(error, c.error.empty() ? "" : "cloud json: " + c.error + "; body=" + c.body);
  }
  EXPECT_EQ(cloud::read_cloud_answer<SyncPushResponse>(R"([[1,2],[],"t"])").accepted.size(), 2u);
}

TEST(WireRecords, PullAnswersFollowTheReadingRules) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::string minimal = std::string(R"({"serverTime":"s",)") + kEmptyArrays + R"(,"tombstones":[]})";
  // Dashboards may be absent but not null, while a missing "tombstones" is an error even when the
  // other lists are there.
  for (const Case& c : std::vector<Case>{
           {minimal, ""},
           {std::string(R"({"serverTime":"s",)") + kEmptyArrays + "}", "missing field `tombstones`"},
           {std::string(R"({"serverTime":"s",)") + kEmptyArrays + R"(,"dashboards":null,"tombstones":[]})",
            "invalid type: null, expected a sequence"},
           {std::string(R"({"serverTime":"s",)") + kEmptyArrays + R"(,"tombstones":[{"resource":"favorite","id":"f"}]})",
            "missing field `deletedAt`"},
       }) {
    SCOPED_TRACE(c.body);
    const std::string error = reading_error<SyncPullResponse>(c.body);
    EXPECT_EQ(error, c.error.empty() ? "" : "cloud json: " + c.error + "; body=" + c.body);
  }
  // The parser's own wording for trailing text is left open; only the prefix and the repeated body
  // are fixed.
  const std::string trailing = minimal + " and more";
  EXPECT_TRUE(reading_error<SyncPullResponse>(trailing).starts_with("cloud json: "));
  EXPECT_TRUE(reading_error<SyncPullResponse>(trailing).ends_with("; body=" + trailing));

  // The tombstone comes in array form, resource, id, deletedAt, and the settings stay raw JSON
  // text.
  const SyncPullResponse read = cloud::read_cloud_answer<SyncPullResponse>(
      std::string(R"({"serverTime":"s",)") + kEmptyArrays +
      R"(,"profile":null,"settings":{"theme":"light"},"tombstones":[["favorite","f1","t"]]})");
  EXPECT_TRUE(read.dashboards.empty() && read.business_rules.empty() && read.business_memory.empty());
  EXPECT_EQ(read.profile, std::nullopt);
  EXPECT_EQ(read.settings, core::RawJson{R"({"theme":"light"})"});
  EXPECT_EQ(read.tombstones, (std::vector<Tombstone>{{"favorite", "f1", "t"}}));
}

TEST(WireRecords, RequestsAreWrittenAsTheCloudReadsThem) {
  EXPECT_EQ(core::to_json_text(SyncPullRequest{}), R"({"since":null})");
  EXPECT_EQ(core::to_json_text(SyncPullRequest{.since = "2030-01-01T00:00:00+00:00"}),
            R"({"since":"2030-01-01T00:00:00+00:00"})");
  // RawJson is spliced in as it stands: "{}" becomes an object, not a quoted string.
  EXPECT_EQ(core::to_json_text(SyncPushRequest{.changes = {SyncPushItem{
                .resource = "settings", .op = "upsert", .data = core::RawJson{"{}"}, .updated_at = "t"}}}),
            R"({"changes":[{"resource":"settings","op":"upsert","data":{},"updatedAt":"t"}]})");
}

}  // namespace wire_records_test
}  // namespace quorvel::sync
