/*
 * Checks how a shipped model folder is copied into a profile's model cache, and when it is not.
 * The fixture writes a small shipped tree and hands its path to the state; prepare_model_cache
 * then compares that tree with a cache that each test leaves absent or fills with part of a model.
 * Its result is true only for the call that put the model in place, and a failed copy is thrown as
 * a store error, which prepare_model_cache_task swallows.
 */
#include "schema_index/model_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/app_error.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema_index {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::write_file_text;

// The last part is also the text that SetUp writes to refs/main, so the reference names this
// snapshot folder.
constexpr std::string_view kSnapshot = "snapshots/e9b6763023c676ca8431644204f50c2b100d9aab";

class ModelCache : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file_text(shipped / kModelFileInFolder, "model bytes");
    write_file_text(shipped / kSnapshot / "tokenizer.json", "{}");
    write_file_text(shipped / "refs/main", "e9b6763023c676ca8431644204f50c2b100d9aab");
  }

  fs::path cached(std::string_view relative) const { return cache / kModelFolderName / relative; }

  // The order of these members matters: both paths are built from dir, and state takes the shipped
  // path. SetUp never creates the cache.
  testing::TempDir dir;
  fs::path shipped = dir.path() / "resources/embeddings" / kModelFolderName;
  fs::path cache = dir.path() / "profile/models";
  SchemaIndexState state{shipped};
};

TEST_F(ModelCache, FillsAnEmptyCacheWithTheWholeShippedTree) {
  EXPECT_FALSE(model_files_present(cache));
  EXPECT_TRUE(prepare_model_cache(state, cache));
  EXPECT_TRUE(model_files_present(cache));
  EXPECT_EQ(read_file_text(cached(kModelFileInFolder)), "model bytes");
  EXPECT_EQ(read_file_text(cached(std::string(kSnapshot) + "/tokenizer.json")), "{}");
  EXPECT_EQ(read_file_text(cached("refs/main")), "e9b6763023c676ca8431644204f50c2b100d9aab");
  // Nothing of the copy's staging is left beside it.
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(cache)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{std::string(kModelFolderName)});
}

TEST_F(ModelCache, LeavesACacheWithTheModelFileAloneEvenWhenOtherFilesAreMissing) {
  write_file_text(cached(kModelFileInFolder), "older model");
  // The model file alone decides: its bytes differ from the shipped ones and refs/main is missing,
  // yet nothing is copied.
  EXPECT_FALSE(prepare_model_cache(state, cache));
  EXPECT_EQ(read_file_text(cached(kModelFileInFolder)), "older model");
  EXPECT_FALSE(fs::exists(cached("refs/main")));
}

TEST_F(ModelCache, ReplacesAModelFolderThatLacksTheModelFile) {
  write_file_text(cached("refs/main"), "stale");
  // The shipped tree has no such file, so it disappears only if the folder is replaced as a whole
  // and not copied over.
  write_file_text(cached("left-over"), "x");
  EXPECT_TRUE(prepare_model_cache(state, cache));
  EXPECT_FALSE(fs::exists(cached("left-over")));
  EXPECT_EQ(read_file_text(cached("refs/main")), "e9b6763023c676ca8431644204f50c2b100d9aab");
}

TEST_F(ModelCache, CopiesNothingWithoutAUsableShippedModel) {
  SchemaIndexState without_model;
  EXPECT_FALSE(prepare_model_cache(without_model, cache));
  // The shipped folder still exists with its other files, but without the model file it does not
  // count as a model.
  fs::remove(shipped / kModelFileInFolder);
  EXPECT_FALSE(prepare_model_cache(state, cache));
  EXPECT_FALSE(fs::exists(cache / kModelFolderName));
}

// A FIFO cannot be copied as a file: the copy fails half-way.
TEST_F(ModelCache, AFailedCopyIsReportedAndLeavesTheCacheAsItWas) {
  write_file_text(cached("refs/main"), "stale");
  ASSERT_EQ(::mkfifo((shipped / "zz-fifo").c_str(), 0600), 0);
  try {
    prepare_model_cache(state, cache);
    ADD_FAILURE() << "the copy should fail";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.kind(), core::AppErrorKind::kStore);
  }
  // The old folder must stay until a complete copy can take its place, and the partial copy must
  // be removed.
  EXPECT_EQ(read_file_text(cached("refs/main")), "stale");
  EXPECT_FALSE(fs::exists(cache / ("." + std::string(kModelFolderName) + ".partial")));
  // The task takes the profile folder and works on the models folder in it, which is the same path
  // as cache. Once the FIFO is gone a second run succeeds, so an earlier failure does not block
  // later ones.
  prepare_model_cache_task(state, dir.path() / "profile");  // drops the same failure
  fs::remove(shipped / "zz-fifo");
  prepare_model_cache_task(state, dir.path() / "profile");
  EXPECT_TRUE(model_files_present(cache));
}

// Without the per-folder lock several threads would each remove and copy,
// and more than one would report having put the model in place. Half the
// threads work on the state that replaces the first after a profile switch:
// the folder lock is shared between them.
TEST_F(ModelCache, ConcurrentPreparationsOfOneCacheCopyOnce) {
  // The extra files make the copy longer, which gives the threads more time to overlap.
  for (int i = 0; i < 40; ++i) write_file_text(shipped / kSnapshot / ("extra" + std::to_string(i)), "x");
  const SharedSchemaIndexState next = next_schema_index_state(state);
  std::atomic<int> copied{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // The state is chosen when the thread is created and captured by value, because i changes
    // while the threads run. Even numbers use the first state, odd ones the next: three threads
    // each.
    threads.emplace_back([&, on = i % 2 == 0 ? &state : next.get()] {
      try {
        if (prepare_model_cache(*on, cache)) ++copied;
      } catch (const core::AppError&) {
        // An exception that left the thread function would end the whole test process, so failures
        // are counted and checked after the joins.
        ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The other five wait for the folder lock, then find the model file present and return false.
  EXPECT_EQ(copied.load(), 1);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(fs::exists(cached(std::string(kSnapshot) + "/extra39")));
}

TEST_F(ModelCache, CopyFailsWithTheSystemTextForAMissingSource) {
  try {
    copy_model_dir(dir.path() / "absent", dir.path() / "target");
    ADD_FAILURE() << "copying a missing folder should fail";
  } catch (const core::AppError& error) {
    EXPECT_EQ(error.text(), std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
}

}  // namespace
}  // namespace quorvel::schema_index
