/*
 * Builds an application folder from the built binary and a model folder, preferring hard links so
 * that no file contents are duplicated for each test.
 */
#include "support/installed_app.hpp"

#include "support/quorvel_process.hpp"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

void link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_hard_link(from, to, error);
  // A hard link fails across file systems, for one, so that error only selects the copy; a failed
  // copy throws.
  if (error) fs::copy_file(from, to);
}

}  // namespace

InstalledApp::InstalledApp(const fs::path& folder, bool with_library, const fs::path& model_folder)
    : folder_(folder) {
  fs::create_directories(folder);
  const fs::path binary = quorvel_binary();
  link_or_copy(binary, folder / "quorvel");
  if (with_library) link_or_copy(binary.parent_path() / "libonnxruntime.so.1", folder / "libonnxruntime.so.1");
  const fs::path models = folder / "resources/embeddings";
  fs::create_directories(models);
  fs::copy(model_folder, models / model_folder.filename(), fs::copy_options::recursive);
}

}  // namespace quorvel::testing
