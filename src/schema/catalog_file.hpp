#pragma once
// The per-connection schema catalog cache, "catalog.json" in the connection's
// schema index folder: what the front end shows of a schema tree before the
// live catalog answers. The back end stores and returns the record unchanged;
// it never builds or compares catalogs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "db/model/engine.hpp"

namespace quorvel::schema {

struct PersistedCatalogTable {
  std::string schema{};
  std::string name{};
  std::string table_type{};
  bool operator==(const PersistedCatalogTable&) const = default;
};

constexpr auto record_description(const PersistedCatalogTable*) {
  using T = PersistedCatalogTable;
  return core::describe_record<T>("PersistedCatalogTable", core::required("schema", &T::schema),
                                  core::required("name", &T::name), core::required("tableType", &T::table_type));
}

struct PersistedSchemaCatalog {
  std::string fingerprint{};  // opaque to the back end
  std::string connection_id{};
  db::DbType db_type = db::DbType::kPostgresql;
  std::string database{};
  std::vector<std::string> schemas{};
  std::vector<PersistedCatalogTable> tables{};
  bool operator==(const PersistedSchemaCatalog&) const = default;
};

constexpr auto record_description(const PersistedSchemaCatalog*) {
  using C = PersistedSchemaCatalog;
  return core::describe_record<C>("PersistedSchemaCatalog", core::required("fingerprint", &C::fingerprint),
                                  core::required("connectionId", &C::connection_id),
                                  core::required("dbType", &C::db_type), core::required("database", &C::database),
                                  core::field("schemas", &C::schemas), core::required("tables", &C::tables));
}

// Replaces the connection's catalog file with `catalog` (compact JSON),
// creating the folders it needs; the file is written to a temporary file and
// renamed, so a failed write keeps the earlier catalog whole. Throws
// core::AppError (Store) with the file system's text.
void write_schema_catalog_file(const std::filesystem::path& profile_dir, const PersistedSchemaCatalog& catalog);

// The stored catalog of `connection_id`, or none when there is no file. A
// file that cannot be read as a catalog is moved aside as
// "catalog.json.corrupt" and counts as no file. Throws core::AppError (Store)
// for a refused id or a file that exists but cannot be read.
std::optional<PersistedSchemaCatalog> read_schema_catalog_file(const std::filesystem::path& profile_dir,
                                                               std::string_view connection_id);

}  // namespace quorvel::schema
