#pragma once
// The tables one relation away from a set of seed tables, best ranked first
// (role score against the seeds, then table key).

#include <string>
#include <vector>

#include "ai/retrieval/table_roles.hpp"

namespace quorvel::ai::retrieval {

std::vector<std::string> one_hop_neighbours(const schema_index::SchemaRagIndex& index, const TableKeySet& seeds,
                                            const TableKeySet& excluded, std::size_t limit);

}  // namespace quorvel::ai::retrieval
