/*
 * Gathers catalog rows into table structures and keeps the structures in a list with one entry per
 * name. A TableGathering finds or creates the key or index that a row belongs to, and its build
 * step copies the result out. The list helpers read tables singly or arrange a finished map in the
 * order of the request.
 */
#include "db/model/catalog_gathering.hpp"

#include <algorithm>
#include <cctype>

#include "core/app_error.hpp"
#include "core/ascii_text.hpp"
#include "db/model/statement_run.hpp"

namespace quorvel::db {

ForeignKeyInfo& TableGathering::foreign_key(const std::string& name, const ForeignKeyInfo& first) {
  // `first` is used only when the name is new. Later rows of the same key get the existing entry
  // by reference, so the caller can go on adding columns to it.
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
  // Keys are stored under a name and type pair, so equal names with different types stay separate.
  for (const auto& [id, key_columns] : keys) {
    out.keys.push_back(KeyInfo{.name = id.first, .key_type = id.second, .columns = key_columns});
  }
  for (const auto& [name, key] : foreign_keys) out.foreign_keys.push_back(key);
  for (const auto& [name, index] : indexes) {
    // MySQL names the primary key's index PRIMARY and can create an index named after a foreign
    // key. Both would repeat what the keys already say.
    if (hide_server_indexes && (core::ascii_lower(name) == "primary" || foreign_keys.contains(name))) continue;
    out.indexes.push_back(index);
  }
  out.comment = comment;
  return out;
}

void append_unique(std::vector<std::string>& list, const std::string& value) {
  // The first occurrence fixes the position, so repeated rows do not disturb the column order.
  if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

void stop_if_cancelled(const core::CancelToken& cancel) {
  if (cancel.is_cancelled()) throw core::AppError::query_cancelled();
}

std::vector<std::vector<std::string>> chunks_of(const std::vector<std::string>& names, std::size_t size) {
  std::vector<std::vector<std::string>> chunks;
  // `size` must be at least 1, or `start` would never advance. Five names with size 2 give chunks
  // of 2, 2 and 1, and no names give no chunks.
  for (std::size_t start = 0; start < names.size(); start += size) {
    const auto end = names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), start + size));
    chunks.emplace_back(names.begin() + static_cast<std::ptrdiff_t>(start), end);
  }
  return chunks;
}

void put_structure(NamedStructures& structures, const std::string& name, TableStructure structure) {
  for (auto& [known, existing] : structures) {
    if (known == name) {
      // Replacing in place keeps the position of the first entry.
      existing = std::move(structure);
      return;
    }
  }
  structures.emplace_back(name, std::move(structure));
}

NamedStructures read_structures_one_by_one(const std::vector<std::string>& tables, const core::CancelToken& cancel,
                                           const std::function<TableStructure(const std::string&)>& read_one) {
  NamedStructures out;
  for (const std::string& name : tables) {
    // Repeats are skipped before the read, so a table named twice is queried once.
    if (std::any_of(out.begin(), out.end(), [&](const auto& entry) { return entry.first == name; })) continue;
    // Checked before each read; a cancel throws and the structures read so far are discarded.
    stop_if_cancelled(cancel);
    put_structure(out, name, read_one(name));
  }
  return out;
}

NamedStructures structures_in_request_order(const std::vector<std::string>& tables,
                                            const std::map<std::string, TableStructure>& by_name) {
  NamedStructures out;
  for (const std::string& name : tables) {
    const auto found = by_name.find(name);
    // A name without a result still gets an empty structure, so no requested table is missing from
    // the list.
    put_structure(out, name, found == by_name.end() ? TableStructure{} : found->second);
  }
  return out;
}

}  // namespace quorvel::db
