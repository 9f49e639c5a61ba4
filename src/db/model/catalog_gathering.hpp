#pragma once
// What the engines' catalog readers share: the gathering of one table's key,
// foreign-key and index rows into records (listed in ascending byte order of
// name), the chunking of long name lists, and the cancellation check between queries.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.hpp"
#include "db/model/catalog.hpp"

namespace quorvel::db {

struct TableGathering {
  std::vector<ColumnInfo> columns{};
  // (constraint name, constraint type) -> columns in row order.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> keys{};
  std::map<std::string, ForeignKeyInfo> foreign_keys{};
  std::map<std::string, IndexInfo> indexes{};
  std::optional<std::string> comment{};

  // The foreign key `name`, created with `first` for its fixed fields the
  // first time it is met.
  ForeignKeyInfo& foreign_key(const std::string& name, const ForeignKeyInfo& first);
  IndexInfo& index(const std::string& name);

  // The records. With `hide_server_indexes` the index named PRIMARY (any
  // case) and the indexes named like a foreign key are left out, as MySQL
  // makes them itself.
  TableStructure build(bool hide_server_indexes) const;
};

// Appends `value` to `list` unless it is empty or already there.
void append_unique(std::vector<std::string>& list, const std::string& value);

// Throws AppError Query "Query cancelled" once `cancel` is cancelled. Catalog
// readers whose driver call cannot be interrupted call it before each query
// and between the tables of a batch, so a cancel stops them at the next step.
void stop_if_cancelled(const core::CancelToken& cancel);

// The consecutive chunks of at most `size` names, in order.
std::vector<std::vector<std::string>> chunks_of(const std::vector<std::string>& names, std::size_t size);

}  // namespace quorvel::db
