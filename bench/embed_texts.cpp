// Embeds the lines of standard input with the text-embedding runner and
// writes one JSON array of numbers per line: the tool behind
// bench/check_real_embedding_model.sh, which checks the vectors of the real
// model where it is at hand. Usage: quorvel_embed_texts <hub cache folder>.

#include <iostream>
#include <string>
#include <vector>

#include "embeddings/text_embedding_runner.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " <hub cache folder>\n";
    return 2;
  }
  using namespace quorvel::embeddings;
  auto runner = TextEmbeddingRunner::load(RunnerSettings{.cache_dir = argv[1]});
  if (!runner.ok()) {
    std::cerr << "Failed to load embedding model: " << runner.error() << "\n";
    return 1;
  }
  std::vector<std::string> texts;
  for (std::string line; std::getline(std::cin, line);) texts.push_back(line);
  // Batches of four, as the schema index embeds.
  for (std::size_t first = 0; first < texts.size(); first += 4) {
    const std::size_t end = std::min(first + 4, texts.size());
    const std::vector<std::string> batch(texts.begin() + static_cast<std::ptrdiff_t>(first),
                                         texts.begin() + static_cast<std::ptrdiff_t>(end));
    auto vectors = runner.value().embed(batch);
    if (!vectors.ok()) {
      std::cerr << "Embedding failed: " << vectors.error() << "\n";
      return 1;
    }
    for (const std::vector<float>& vector : vectors.value()) {
      std::cout << '[';
      for (std::size_t i = 0; i < vector.size(); ++i) std::cout << (i ? "," : "") << vector[i];
      std::cout << "]\n";
    }
  }
  return 0;
}
