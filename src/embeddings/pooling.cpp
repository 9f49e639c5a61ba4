/*
 * Reduces each row of token vectors to a single vector: the kept tokens are summed and averaged in
 * double precision, divided by their Euclidean norm and narrowed to float only at the end.
 */
#include "embeddings/pooling.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::embeddings {

std::vector<std::vector<float>> mean_pool_normalized(const float* hidden, std::size_t rows, std::size_t columns,
                                                     std::size_t width, const std::vector<std::int64_t>& mask) {
  std::vector<std::vector<float>> vectors(rows, std::vector<float>(width, 0.0F));
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<double> sum(width, 0.0);
    std::size_t kept = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      if (mask[r * columns + c] == 0) continue;
      ++kept;
      // Offset of one token in the flat array: with 4 columns and width 3, token 2 of row 1 starts
      // at (1 * 4 + 2) * 3 = 18.
      const float* token = hidden + (r * columns + c) * width;
      for (std::size_t h = 0; h < width; ++h) sum[h] += token[h];
    }
    // Avoids a division by zero below; the row keeps its initial zeros.
    if (kept == 0) continue;
    double norm = 0.0;
    for (double& value : sum) {
      value /= static_cast<double>(kept);
      norm += value * value;
    }
    // The same floor as torch's normalize, so a zero mean stays zero.
    norm = std::max(std::sqrt(norm), 1e-12);
    for (std::size_t h = 0; h < width; ++h) vectors[r][h] = static_cast<float>(sum[h] / norm);
  }
  return vectors;
}

}  // namespace quorvel::embeddings
