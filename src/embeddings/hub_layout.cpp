/*
 * Follows a model's cache folder through its revision file to the snapshot folder, stopping with a
 * failure that names the first path that does not fit.
 */
#include "embeddings/hub_layout.hpp"

#include <fstream>
#include <sstream>

#include "core/unicode_text.hpp"

namespace quorvel::embeddings {

Outcome<std::filesystem::path> find_snapshot_dir(const std::filesystem::path& cache_dir,
                                                  const std::string& model_folder) {
  using Result = Outcome<std::filesystem::path>;
  const std::filesystem::path model_dir = cache_dir / model_folder;
  std::error_code error;
  if (!std::filesystem::is_directory(model_dir, error)) {
    return Result::failure("model folder " + model_dir.string() + " not found");
  }
  const std::filesystem::path ref = model_dir / "refs" / "main";
  std::ifstream file(ref, std::ios::binary);
  if (!file) return Result::failure("model revision file " + ref.string() + " not found");
  std::ostringstream text;
  text << file.rdbuf();
  // Trimming keeps a line break at the end of the file from becoming part of the folder name.
  const std::string revision(core::trim_unicode_white_space(text.view()));
  // An empty name would resolve to the snapshots folder itself, and a leading slash would make the
  // path join discard model_dir altogether.
  if (revision.empty() || revision == "." || revision == ".." ||
      revision.find_first_of("/\\") != std::string::npos) {
    return Result::failure("model revision file " + ref.string() + " does not name a snapshot");
  }
  const std::filesystem::path snapshot = model_dir / "snapshots" / revision;
  if (!std::filesystem::is_directory(snapshot, error)) {
    return Result::failure("model snapshot " + snapshot.string() + " not found");
  }
  return Result::success(snapshot);
}

}  // namespace quorvel::embeddings
