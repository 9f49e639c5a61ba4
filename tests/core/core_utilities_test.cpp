#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>

#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/ids.hpp"
#include "core/time_stamp.hpp"
#include "fakes/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::core {
namespace {

TEST(TimeStamp, WritesUtcWithPlusZeroOffsetAndNeededFractionDigits) {
  using namespace std::chrono;
  const system_clock::time_point base{seconds(1'700'000'000)};
  struct Case {
    nanoseconds fraction;
    std::string_view text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {nanoseconds(0), "2023-11-14T22:13:20+00:00"},
           {milliseconds(120), "2023-11-14T22:13:20.120+00:00"},
           {microseconds(1), "2023-11-14T22:13:20.000001+00:00"},
           {nanoseconds(5), "2023-11-14T22:13:20.000000005+00:00"},
       }) {
    EXPECT_EQ(to_rfc3339_utc(base + duration_cast<system_clock::duration>(c.fraction)), c.text);
  }
}

TEST(TimeStamp, NowIsTheGivenClocksTime) {
  using namespace std::chrono;
  fakes::FakeClock clock(system_clock::time_point{seconds(1'700'000'000)});
  EXPECT_EQ(now_rfc3339_utc(clock), "2023-11-14T22:13:20+00:00");
  clock.advance(milliseconds(1'500));
  EXPECT_EQ(now_rfc3339_utc(clock), "2023-11-14T22:13:21.500+00:00");
}

TEST(Ids, UuidsAreVersion4LowerCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = new_uuid_v4();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\x00\x10"}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), std::string(bytes));
  }
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  for (std::string_view bad : {"Zm9", "Zm9v!", "Zg=a", "Zh==", "Zm 9v", "=Zm9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64_decode(bad).has_value());
  }
}

TEST(AtomicFile, ReplacesWholeAndKeepsPrivateMode) {
  testing::TempDir dir;
  const auto path = dir.path() / "secret.json";
  write_file_atomically(path, "one", FileAccess::kPrivate);
  write_file_atomically(path, "two", FileAccess::kPrivate);
  EXPECT_EQ(read_file_if_exists(path), "two");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_FALSE(read_file_if_exists(dir.path() / "absent").has_value());
}

TEST(AtomicFile, FailedRenameLeavesTargetAndNoTemporaryFile) {
  testing::TempDir dir;
  // A folder in the way makes the final rename fail after the data was written.
  const auto path = dir.path() / "busy";
  std::filesystem::create_directories(path / "inside");
  EXPECT_THROW(write_file_atomically(path, "new"), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, SetsAsideCorruptFiles) {
  testing::TempDir dir;
  const auto path = dir.path() / "catalog.json";
  write_file_atomically(path, "{broken");
  set_aside_corrupt(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_file_if_exists(dir.path() / "catalog.json.corrupt"), "{broken");
}

}  // namespace
}  // namespace quorvel::core
