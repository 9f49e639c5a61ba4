#pragma once
// Sentence vectors from a transformer's token vectors: the mean over the
// tokens the attention mask keeps, scaled to unit length (the pooling the
// nomic and sentence-transformers models are trained with).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::embeddings {

// `hidden` holds rows x columns x width floats ([B,S,H], row-major); `mask`
// rows x columns of 0 or 1. A row whose mask keeps nothing gives zeros.
std::vector<std::vector<float>> mean_pool_normalized(const float* hidden, std::size_t rows, std::size_t columns,
                                                     std::size_t width, const std::vector<std::int64_t>& mask);

}  // namespace quorvel::embeddings
