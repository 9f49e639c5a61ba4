/*
 * Looks up functions in shared libraries at run time and checks both outcomes: a callable
 * function, or an AppError that names what is missing. library_symbol takes the library and the
 * name as arguments, while library_function takes the library and the function as template
 * arguments and returns something callable. Both are compared for the same symbol at the end.
 */
#include "core/library_on_first_use.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::core {
namespace {

// Leaves the error maker at its default, which the table below expects to give a connection error;
// the next library sets its own and gives an SSH error.
constexpr SharedLibrary kAbsent{.soname = "libquorvel-absent.so.1", .needed_for = "Absent connections"};
constexpr SharedLibrary kMath{.soname = "libm.so.6", .needed_for = "Arithmetic", .error = &AppError::ssh};

TEST(LibrarySymbol, AMissingLibraryOrFunctionGivesTheErrorNamingIt) {
  struct Case {
    const SharedLibrary& library;
    const char* name;
    AppErrorKind kind;
    std::string text;
  };
  // The first row fails at loading and carries the loader's own message, the second loads the
  // library but finds no such function.
  const std::vector<Case> cases = {
      {kAbsent, "absent_open", AppErrorKind::kConnection,
       "Absent connections needs the library libquorvel-absent.so.1, which could not be loaded: "
       "libquorvel-absent.so.1: cannot open shared object file: No such file or directory"},
      {kMath, "quorvel_absent_function", AppErrorKind::kSsh,
       "Arithmetic needs the function quorvel_absent_function of the library libm.so.6, which it lacks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twice: nothing of a failure is kept, and the second call fails alike.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        library_symbol(c.library, c.name);
        ADD_FAILURE() << "no error";
      } catch (const AppError& error) {
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.text(), c.text);
      }
    }
  }
}

TEST(LibraryFunction, AMissingLibraryThrowsAtTheCallAndAPresentOneAnswers) {
  const auto absent_cos = [] { return library_function<kAbsent, &::cos>("cos"); };
  const auto math_cos = [] { return library_function<kMath, &::cos>("cos"); };
  EXPECT_THROW(absent_cos(), AppError);
  EXPECT_EQ(math_cos()(0.0), 1.0);
}

TEST(LibraryFunction, ThreadsResolvingAtOnceGetTheSameFunction) {
  const auto math_sqrt = [] { return library_function<kMath, &::sqrt>("sqrt"); };
  std::vector<void*> found(8, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector is not resized meanwhile, so the
  // references stay valid and need no lock. The slots are read after the joins.
  for (void*& slot : found) threads.emplace_back([&slot, &math_sqrt] { slot = reinterpret_cast<void*>(math_sqrt()); });
  for (std::thread& thread : threads) thread.join();
  for (void* slot : found) EXPECT_EQ(slot, library_symbol(kMath, "sqrt"));
  EXPECT_EQ(math_sqrt()(9.0), 3.0);
}

}  // namespace
}  // namespace quorvel::core
