#pragma once
// An installed application for tests over the binary that need what sits
// beside it: the quorvel binary (hard-linked, so that it finds its resources
// next to this path), optionally the ONNX Runtime library, and an embedding
// model among the resources in hub layout.

#include <filesystem>

namespace quorvel::testing {

class InstalledApp {
 public:
  // Lays the application out in `folder`; `model_folder` is copied to
  // "resources/embeddings/<its folder name>". Throws std::filesystem_error.
  InstalledApp(const std::filesystem::path& folder, bool with_library, const std::filesystem::path& model_folder);
  std::filesystem::path binary() const { return folder_ / "quorvel"; }

 private:
  std::filesystem::path folder_;
};

}  // namespace quorvel::testing
