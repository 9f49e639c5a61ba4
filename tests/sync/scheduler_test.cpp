#include "sync/scheduler.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "support/sync_profile.hpp"

namespace quorvel::sync {
namespace scheduler_test {

// Whatever an attempt lets escape, the task leaves the run section and
// reports it: a section left marked running would refuse every later
// background run of the process and hold each close until its deadline.
TEST(BackgroundSection, AnyFailureLeavesTheSectionAndIsReported) {
  struct Case {
    const char* name;
    BackgroundAttempt attempt;
    std::string error;
  };
  fakes::FakeCloud cloud;
  testing::SyncProfile profile(cloud);
  app::SyncControl& control = *profile.state().sync;
  profile.vault().set("cloud-pending-sync", "1");
  const std::vector<Case> cases = {
      {"a runtime error", [] () -> CloudSyncedEvent { throw std::runtime_error("disk gone; password=hunter2"); },
       "disk gone; [REDACTED]"},
      {"no memory", [] () -> CloudSyncedEvent { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"not an exception", [] () -> CloudSyncedEvent { throw 7; }, "background synchronisation failed"},
  };
  std::size_t reported = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NO_THROW(run_background_section(profile.app, control, c.attempt));
    EXPECT_FALSE(is_sync_running(control));
    const std::vector<core::Json> events = profile.front_end.events("cloud-synced");
    ASSERT_EQ(events.size(), ++reported);
    EXPECT_EQ(events.back().at("ok"), false);
    EXPECT_EQ(events.back().at("error"), c.error);
    EXPECT_EQ(events.back().at("pendingSync"), true);
  }
  // The section is free: the next attempt runs.
  bool ran = false;
  run_background_section(profile.app, control, [&] {
    ran = true;
    return CloudSyncedEvent{.ok = true};
  });
  EXPECT_TRUE(ran);
}

}  // namespace scheduler_test
}  // namespace quorvel::sync
