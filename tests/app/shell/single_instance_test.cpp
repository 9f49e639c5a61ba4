#include "app/shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/process_threads.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::app::shell {
namespace {

// The socket is there when `listen` returns, so a later launch hands over its
// request at once; the listener's thread starts only with `accept_launches`
// (a start answers its first calls before it starts a thread), and takes the
// request that waited for it.
TEST(SingleInstance, ALaunchBeforeTheListenerAcceptsIsTakenOnceItDoes) {
  testing::TempDir dir;
  const std::filesystem::path socket = dir.path() / "instance.sock";
  std::promise<LaunchRequest> taken;
  const std::ptrdiff_t threads = testing::threads_of_this_process();
  std::unique_ptr<SingleInstance> instance =
      SingleInstance::listen(socket, [&taken](LaunchRequest request) { taken.set_value(std::move(request)); });
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(testing::threads_of_this_process(), threads);

  ASSERT_TRUE(SingleInstance::forward_to_running(socket, {.args = {"quorvel", "quorvel://x"}, .working_dir = "/w"}));
  instance->accept_launches();
  std::future<LaunchRequest> request = taken.get_future();
  ASSERT_EQ(request.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const LaunchRequest got = request.get();
  EXPECT_EQ(got.args, (std::vector<std::string>{"quorvel", "quorvel://x"}));
  EXPECT_EQ(got.working_dir, "/w");
}

}  // namespace
}  // namespace quorvel::app::shell
