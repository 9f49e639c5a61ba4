#pragma once
// Where the embedding_test_model fixture wrote the identity model, and its
// vocabulary as the tests name tokens.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "embeddings/tokenizer_json.hpp"
#include "support/file_text.hpp"

namespace quorvel::testing {

inline const std::filesystem::path kTestModelCache = QUORVEL_EMBEDDING_TEST_MODEL_DIR;
inline const std::filesystem::path kTestModelSnapshot =
    kTestModelCache / "models--nomic-ai--nomic-embed-text-v1.5/snapshots/e9b6763023c676ca8431644204f50c2b100d9aab";

inline const embeddings::TokenizerConfig& test_tokenizer_config() {
  static const embeddings::TokenizerConfig config =
      embeddings::read_tokenizer_json(read_file_text(kTestModelSnapshot / "tokenizer.json")).value();
  return config;
}

// The ids of tokens named by their vocabulary text.
inline std::vector<std::int64_t> token_ids(const std::vector<std::string>& tokens) {
  std::vector<std::int64_t> ids;
  for (const std::string& token : tokens) ids.push_back(test_tokenizer_config().vocab.at(token));
  return ids;
}

}  // namespace quorvel::testing
