#include "db/model/catalog_gathering.hpp"

#include <algorithm>
#include <cctype>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/model/statement_run.hpp"

namespace quorvel::db {

ForeignKeyInfo& TableGathering::foreign_key(const std::string& name, const ForeignKeyInfo& first) {
  auto [it, created] = foreign_keys.try_emplace(name, first);
  if (created) it->second.name = name;
  return it->second;
}

IndexInfo& TableGathering::index(const std::string& name) {
  auto [it, created] = indexes.try_emplace(name);
  if (created) it->second.name = name;
  return it->second;
}

TableStructure TableGathering::build(bool hide_server_indexes) const {
  TableStructure out;
  out.columns = columns;
  for (const auto& [id, key_columns] : keys) {
    out.keys.push_back(KeyInfo{.name = id.first, .key_type = id.second, .columns = key_columns});
  }
  for (const auto& [name, key] : foreign_keys) out.foreign_keys.push_back(key);
  for (const auto& [name, index] : indexes) {
    if (hide_server_indexes && (core::ascii_lower(name) == "primary" || foreign_keys.contains(name))) continue;
    out.indexes.push_back(index);
  }
  out.comment = comment;
  return out;
}

void append_unique(std::vector<std::string>& list, const std::string& value) {
  if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

void stop_if_cancelled(const core::CancelToken& cancel) {
  if (cancel.is_cancelled()) throw core::AppError::query_cancelled();
}

std::vector<std::vector<std::string>> chunks_of(const std::vector<std::string>& names, std::size_t size) {
  std::vector<std::vector<std::string>> chunks;
  for (std::size_t start = 0; start < names.size(); start += size) {
    const auto end = names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), start + size));
    chunks.emplace_back(names.begin() + static_cast<std::ptrdiff_t>(start), end);
  }
  return chunks;
}

}  // namespace quorvel::db
