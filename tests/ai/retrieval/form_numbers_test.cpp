#include "ai/retrieval/form_numbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace quorvel::ai::retrieval {
namespace {

// Forms compare by number only within one table of numbers: the same form
// gets the same number from any thread, and lists come sorted.
TEST(FormNumbers, SameNumberForTheSameFormFromEveryThread) {
  FormNumbers numbers;
  const WordVariants first = {"orden", "ordenes", "order", "orders"};
  const WordVariants second = {"order", "ordered", "zeta"};
  FormIds from_other;
  std::thread other([&] { from_other = numbers.numbers_of(second); });
  const FormIds ids = numbers.numbers_of(first);
  other.join();
  EXPECT_EQ(numbers.size(), 6U);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_TRUE(std::is_sorted(from_other.begin(), from_other.end()));
  EXPECT_EQ(numbers.numbers_of(second), from_other);
  EXPECT_TRUE(share_a_form(ids, from_other));
  EXPECT_FALSE(share_a_form(ids, numbers.numbers_of({"zeta", "ordered"})));
  EXPECT_FALSE(share_a_form(ids, {}));
}

}  // namespace
}  // namespace quorvel::ai::retrieval
