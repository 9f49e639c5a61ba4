#include "core/cancellable_mutex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>
#include <vector>

namespace quorvel::core {
namespace {

TEST(CancellableMutex, AWaiterGivesUpOnItsCancelWhileTheHolderKeepsIt) {
  CancellableMutex mutex;
  std::optional<CancellableLock> holder;
  holder.emplace(mutex, CancelToken());
  ASSERT_TRUE(holder->owns_lock());

  const CancelToken cancel;
  auto waiter = std::async(std::launch::async, [&] { return CancellableLock(mutex, cancel).owns_lock(); });
  cancel.cancel();
  EXPECT_FALSE(waiter.get());

  // A waiter without a cancel gets the mutex once the holder lets go.
  const CancelToken patient;
  auto next = std::async(std::launch::async, [&] { return CancellableLock(mutex, patient).owns_lock(); });
  holder.reset();
  EXPECT_TRUE(next.get());
}

TEST(CancellableMutex, ACancelledCallerNeverTakesIt) {
  CancellableMutex mutex;
  const CancelToken cancel;
  cancel.cancel();
  EXPECT_FALSE(CancellableLock(mutex, cancel).owns_lock());
  EXPECT_TRUE(CancellableLock(mutex, CancelToken()).owns_lock());
}

TEST(CancellableMutex, ManyWaitersEachHoldItAlone) {
  CancellableMutex mutex;
  int inside = 0;
  int most_inside = 0;
  int turns = 0;
  std::vector<std::future<void>> workers;
  for (int i = 0; i < 4; ++i) {
    workers.push_back(std::async(std::launch::async, [&] {
      for (int round = 0; round < 200; ++round) {
        const CancellableLock lock(mutex, CancelToken());
        most_inside = std::max(most_inside, ++inside);
        ++turns;
        --inside;
      }
    }));
  }
  for (auto& worker : workers) worker.get();
  EXPECT_EQ(most_inside, 1);
  EXPECT_EQ(turns, 800);
}

}  // namespace
}  // namespace quorvel::core
