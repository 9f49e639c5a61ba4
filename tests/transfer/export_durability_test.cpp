// An export file reaches the disk before it takes the target's name: this
// program's own fsync stands in front of the C library's and notes the path
// of every file it flushes, so the test sees whether the temporary file was
// flushed while it still had its temporary name.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "db/sqlserver/sqlserver_provider.hpp"
#include "db/provider/live_connection.hpp"
#include "fakes/fake_sqlserver.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "transfer/data_export.hpp"

namespace quorvel::transfer {
namespace {

// Built on first use, so a flush made while other statics are still being set up finds a ready
// mutex.
std::mutex& flushed_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a bare reference: hold flushed_mutex for as long as the list is used.
std::vector<std::string>& flushed_paths() {
  static std::vector<std::string> paths;
  return paths;
}

// Asks /proc which name the open descriptor has at this moment. The text is kept as it was, so a
// later rename does not alter it, and that is what lets the test tell the order. readlink writes
// no terminator, hence the explicit length.
void note_flushed(int fd) {
  std::array<char, 4096> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (length <= 0) return;
  std::lock_guard lock(flushed_mutex());
  flushed_paths().emplace_back(target.data(), static_cast<std::size_t>(length));
}

}  // namespace
}  // namespace quorvel::transfer

// Has the C library's name and linkage, so calls in this program resolve here. RTLD_NEXT finds the
// definition behind this one; calling fsync by name instead would recurse without end.
extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  quorvel::transfer::note_flushed(fd);
  return real(fd);
}

namespace quorvel::transfer {
namespace {

namespace fs = std::filesystem;

TEST(ExportDurability, TheFileIsFlushedUnderItsTemporaryNameBeforeTheRename) {
  auto server = std::make_shared<fakes::FakeSqlServer>();
  server->respond("SELECT @@VERSION", {.result_sets = {{.columns = {fakes::fake_column("", "nvarchar")},
                                                        .rows = {{fakes::text_cell("Microsoft SQL Server 2022")}}}}});
  server->respond("SELECT id FROM t",
                  {.result_sets = {{.columns = {fakes::fake_column("id", "int")}, .rows = {{fakes::int_cell(7)}}}}});
  db::LiveConnection connection;
  connection.provider = db::open_sqlserver_with(
      db::ConnectionTarget{.db_type = db::DbType::kSqlserver, .host = "h", .port = 1433, .username = "sa",
                           .database = "shop", .timeout_secs = 30},
      "secret", server);
  core::Runtime runtime;
  testing::TempDir folder;
  // /proc reports resolved paths, so the folder is resolved too; otherwise a symbolic link in the
  // temporary path would make the parent comparison fail. The file itself does not exist yet, so
  // only its folder can be made canonical.
  const fs::path target = fs::canonical(folder.path()) / "t.csv";
  {
    // The lock must end with this block: the export's own flush takes the same mutex in
    // note_flushed.
    std::lock_guard lock(flushed_mutex());
    flushed_paths().clear();
  }
  EXPECT_EQ(export_to_file(runtime, connection,
                           ExportRequest{.sql = "SELECT id FROM t", .format = ExportFormat::kCsv,
                                         .file_path = target.string()},
                           30, db::DbType::kSqlserver),
            1u);
  EXPECT_EQ(testing::read_file_text(target), "id\n7\n");
  std::lock_guard lock(flushed_mutex());
  bool temporary_flushed = false;
  for (const std::string& path : flushed_paths()) {
    const fs::path flushed(path);
    const std::string name = flushed.filename().string();
    // Matches names such as ".t.csv.1.tmp" beside the target. Flushes of other files are allowed;
    // one match is enough.
    if (flushed.parent_path() == target.parent_path() && name.starts_with(".t.csv.") && name.ends_with(".tmp")) {
      temporary_flushed = true;
    }
  }
  EXPECT_TRUE(temporary_flushed) << ::testing::PrintToString(flushed_paths());
}

}  // namespace
}  // namespace quorvel::transfer
