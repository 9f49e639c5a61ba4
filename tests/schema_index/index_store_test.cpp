#include "schema_index/index_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/app_error.hpp"
#include "schema_index/index_json.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::write_file_text;

SchemaRagIndex sample_index(const std::string& connection_id, const std::string& document = "doc") {
  SchemaRagIndex index{.connection_id = connection_id, .db_type = "postgresql", .database = "d", .indexed_at = "t"};
  index.tables.emplace("s.t", TableIndexEntry{.document = document, .table_type = "BASE TABLE", .content_hash = "h",
                                              .schema = "s", .name = "t"});
  return index;
}

class IndexStore : public ::testing::Test {
 protected:
  fs::path file(const std::string& id = "c1") const { return dir.path() / "schema-rag" / id / "index.json"; }
  testing::TempDir dir;
  SchemaIndexState state;
};

TEST_F(IndexStore, SavesCompactAndLoadsThroughTheCache) {
  EXPECT_EQ(load_schema_index(state, dir.path(), "c1"), nullptr);
  save_schema_index(state, dir.path(), sample_index("c1"));
  EXPECT_EQ(read_file_text(file()), write_index_text(sample_index("c1")));
  const SharedIndex first = load_schema_index(state, dir.path(), "c1");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(load_schema_index(state, dir.path(), "c1"), first);  // unchanged file: the same shared index

  SchemaRagIndex copy = take_or_clone_schema_index(load_schema_index(state, dir.path(), "c1"));
  copy.tables.at("s.t").document = "changed";
  EXPECT_EQ(first->tables.at("s.t").document, "doc");  // the shared one never changes
  save_schema_index(state, dir.path(), copy);
  EXPECT_EQ(load_schema_index(state, dir.path(), "c1")->tables.at("s.t").document, "changed");
  for (const auto& item : fs::directory_iterator(file().parent_path())) {
    EXPECT_FALSE(item.path().extension() == ".tmp") << item.path();
  }
}

// A reader reports an unreadable file as no index and leaves it; the next
// writer sets it aside.
TEST_F(IndexStore, OnlyAWriterSetsAsideWhatCannotBeRead) {
  const std::string unreadable[] = {"", " \n\t", R"({"version":7,"connectionId":"c1")", "[]"};
  for (const std::string& text : unreadable) {
    write_file_text(file(), text);
    EXPECT_EQ(load_schema_index(state, dir.path(), "c1"), nullptr) << text;
    EXPECT_EQ(read_file_text(file()), text);
    EXPECT_FALSE(fs::exists(fs::path(file()).concat(".corrupt"))) << text;

    const IndexWriterLock writer = lock_index_writer(state, dir.path(), "c1");
    EXPECT_EQ(load_schema_index_to_write(state, dir.path(), "c1", writer), nullptr) << text;
    EXPECT_FALSE(fs::exists(file())) << text;
    EXPECT_EQ(read_file_text(fs::path(file()).concat(".corrupt")), text);
    fs::remove(fs::path(file()).concat(".corrupt"));
  }
}

// A reader takes the complete index before trailing data and leaves the
// file; the next writer saves it again without the rest.
TEST_F(IndexStore, OnlyAWriterRepairsTrailingDataAndTrailingBlanksStay) {
  const std::string text = write_index_text(sample_index("c1"));
  for (const std::string& tail : {std::string("}"), text}) {
    write_file_text(file(), text + tail);
    const SharedIndex read = load_schema_index(state, dir.path(), "c1");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(*read, sample_index("c1"));
    EXPECT_EQ(read_file_text(file()), text + tail);

    const IndexWriterLock writer = lock_index_writer(state, dir.path(), "c1");
    const SharedIndex written = load_schema_index_to_write(state, dir.path(), "c1", writer);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(*written, sample_index("c1"));
    EXPECT_EQ(read_file_text(file()), text);
  }
  write_file_text(file(), text + "\n \xC2\xA0");
  EXPECT_NE(load_schema_index(state, dir.path(), "c1"), nullptr);
  const IndexWriterLock writer = lock_index_writer(state, dir.path(), "c1");
  EXPECT_NE(load_schema_index_to_write(state, dir.path(), "c1", writer), nullptr);
  EXPECT_EQ(read_file_text(file()), text + "\n \xC2\xA0");
}

TEST_F(IndexStore, InvalidUtf8IsAnErrorAndTheFileStays) {
  write_file_text(file(), "{\"version\":\xFF}");
  EXPECT_THROW(load_schema_index(state, dir.path(), "c1"), core::AppError);
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(IndexStore, RefusesIdsThatAreNotOneFolderName) {
  const std::string ids[] = {"", ".", "..", "../x", "a/b", "a\\b", "a:b", std::string("a\0b", 3)};
  for (const std::string& id : ids) {
    EXPECT_THROW(load_schema_index(state, dir.path(), id), core::AppError) << id;
    EXPECT_THROW(save_schema_index(state, dir.path(), sample_index(id)), core::AppError) << id;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "schema-rag"));
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

// The last holder takes the index over without a copy; another holder's
// reads must be ordered before that move (ThreadSanitizer checks the
// hand-over in its build).
TEST(TakeOrClone, TakesOverOnlyAfterTheOtherHoldersLastRead) {
  for (int round = 0; round < 20; ++round) {
    SharedIndex shared = std::make_shared<SchemaRagIndex>(sample_index("c1", "doc " + std::to_string(round)));
    std::string seen;
    std::thread reader([held = shared, &seen]() mutable {
      seen = held->tables.at("s.t").document;
      held.reset();
    });
    while (shared.use_count() > 1) std::this_thread::yield();
    SchemaRagIndex taken = take_or_clone_schema_index(std::move(shared));
    taken.tables.at("s.t").document = "changed";
    reader.join();
    EXPECT_EQ(seen, "doc " + std::to_string(round));
    EXPECT_EQ(taken.tables.size(), 1U);
  }
}

TEST(RetrievalCache, EvictsOnlyTheConnectionsOwnKeys) {
  SchemaIndexState state;
  {
    RetrievalCacheGuard cache = lock_retrieval_cache(state);
    for (const char* key : {"c1|a", "c1|b", "c10|a", "x|c1|a"}) cache.map.insert_or_assign(key, RetrievalCacheEntry{});
  }
  evict_retrieval_cache_for_connection(state, "c1");
  RetrievalCacheGuard cache = lock_retrieval_cache(state);
  std::vector<std::string> left;
  for (const auto& [key, entry] : cache.map) left.push_back(key);
  EXPECT_EQ(left, (std::vector<std::string>{"c10|a", "x|c1|a"}));
}

TEST_F(IndexStore, WritersUnderTheLockLoseNoChange) {
  save_schema_index(state, dir.path(), sample_index("c1"));
  constexpr int kRounds = 50;
  auto writer = [&](const std::string& prefix) {
    for (int i = 0; i < kRounds; ++i) {
      const IndexWriterLock lock = lock_index_writer(state, dir.path(), "c1");
      SchemaRagIndex index = take_or_clone_schema_index(load_schema_index_to_write(state, dir.path(), "c1", lock));
      index.tables.emplace(prefix + std::to_string(i), index.tables.at("s.t"));
      save_schema_index(state, dir.path(), index);
    }
  };
  std::thread a(writer, "a");
  std::thread b(writer, "b");
  a.join();
  b.join();
  EXPECT_EQ(load_schema_index(state, dir.path(), "c1")->tables.size(), 1u + 2 * kRounds);
}

// Readers racing a writer over a file that starts with trailing data: no
// read moves the file or saves what it read over the writer's saves, so
// every read finds an index and the writer loses no table.
TEST_F(IndexStore, ReadersRacingAWriterChangeNothing) {
  const std::string text = write_index_text(sample_index("c1"));
  write_file_text(file(), text + text);
  constexpr int kRounds = 100;
  std::atomic<bool> writing{true};
  std::atomic<int> empty_reads{0};
  auto reader = [&] {
    // A reader of its own state, as a task of another command would be:
    // no cache shared with the writer.
    SchemaIndexState own;
    while (writing.load()) {
      if (load_schema_index(own, dir.path(), "c1") == nullptr) ++empty_reads;
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  for (int i = 0; i < kRounds; ++i) {
    const IndexWriterLock lock = lock_index_writer(state, dir.path(), "c1");
    SchemaRagIndex index = take_or_clone_schema_index(load_schema_index_to_write(state, dir.path(), "c1", lock));
    index.tables.emplace("w" + std::to_string(i), index.tables.at("s.t"));
    save_schema_index(state, dir.path(), index);
  }
  writing = false;
  first.join();
  second.join();
  EXPECT_EQ(empty_reads.load(), 0);
  EXPECT_FALSE(fs::exists(fs::path(file()).concat(".corrupt")));
  SchemaIndexState fresh;
  EXPECT_EQ(load_schema_index(fresh, dir.path(), "c1")->tables.size(), 1u + kRounds);
}

// A task of the previous profile may still write after a switch: the state
// that replaces its own shares the folder's writer lock; the index cache is
// its own.
TEST_F(IndexStore, TheNextStateSharesTheWriterLockButNotTheCache) {
  save_schema_index(state, dir.path(), sample_index("c1"));
  const SharedIndex cached = load_schema_index(state, dir.path(), "c1");
  const SharedSchemaIndexState next = next_schema_index_state(state);
  {
    const IndexWriterLock writer = lock_index_writer(state, dir.path(), "c1");
    EXPECT_FALSE(try_lock_index_writer(*next, dir.path(), "c1").has_value());
    SchemaIndexState unrelated;
    EXPECT_TRUE(try_lock_index_writer(unrelated, dir.path(), "c1").has_value());
  }
  EXPECT_TRUE(try_lock_index_writer(*next, dir.path(), "c1").has_value());
  const SharedIndex loaded = load_schema_index(*next, dir.path(), "c1");
  EXPECT_NE(loaded, cached);
  EXPECT_EQ(*loaded, *cached);
}

}  // namespace
}  // namespace quorvel::schema_index
