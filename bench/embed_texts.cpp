// Embeds the lines of standard input with the text-embedding runner and
// writes one JSON array of numbers per line: the tool behind
// bench/check_real_embedding_model.sh, which checks the vectors of the real
// model where it is at hand, and the embedding time bench/retrieval_latency.sh
// sets apart. Usage: quorvel_embed_texts <hub cache folder> [batch size, 4].

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "embeddings/text_embedding_runner.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: " << argv[0] << " <hub cache folder> [batch size]\n";
    return 2;
  }
  // Batches of four by default, as the schema index embeds; one for the
  // single question text a retrieval embeds.
  const std::size_t batch_size = argc == 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 4;
  using namespace quorvel::embeddings;
  auto runner = TextEmbeddingRunner::load(RunnerSettings{.cache_dir = argv[1]});
  if (!runner.ok()) {
    std::cerr << "Failed to load embedding model: " << runner.error() << "\n";
    return 1;
  }
  std::vector<std::string> texts;
  for (std::string line; std::getline(std::cin, line);) texts.push_back(line);
  for (std::size_t first = 0; first < texts.size(); first += batch_size) {
    const std::size_t end = std::min(first + batch_size, texts.size());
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
