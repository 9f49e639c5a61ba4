#pragma once
// What the engines' catalog readers share: the gathering of one table's key,
// foreign-key and index rows into records (listed in ascending byte order of
// name), the chunking of long name lists, the cancellation check between
// queries, and the lists of structures read for several tables.

#include <functional>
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

// Table structures by table name, one per distinct requested name, in the
// order the names were first requested.
using NamedStructures = std::vector<std::pair<std::string, TableStructure>>;

// Adds `structure` under `name`; an earlier entry of that name is replaced.
void put_structure(NamedStructures& structures, const std::string& name, TableStructure structure);

// The structure of each distinct name of `tables` in request order, read by
// `read_one` one table after the other. A cancelled `cancel` stops the list
// before its next table ("Query cancelled"); the first failure ends it.
NamedStructures read_structures_one_by_one(const std::vector<std::string>& tables, const core::CancelToken& cancel,
                                           const std::function<TableStructure(const std::string&)>& read_one);

// The distinct names of `tables` in request order with their structure from
// `by_name`; a name it lacks gets an empty structure.
NamedStructures structures_in_request_order(const std::vector<std::string>& tables,
                                            const std::map<std::string, TableStructure>& by_name);

}  // namespace quorvel::db
