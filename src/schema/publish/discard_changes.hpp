#pragma once
// The statements that bring chosen tables, views and routines of a live
// database back to the repository's stored snapshot, and the checks that
// make text read from repository files safe to run: a stored type or default
// that could end or comment out a statement is refused, and every statement
// must be exactly one statement.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/model/engine_profile.hpp"
#include "schema/snapshot.hpp"

namespace quorvel::schema {

struct DiscardSchemaChangesRequest {
  std::string connection_id{};
  std::string project_path{};
  std::vector<std::string> tables{};
};

constexpr auto record_description(const DiscardSchemaChangesRequest*) {
  using R = DiscardSchemaChangesRequest;
  return core::describe_record<R>("DiscardSchemaChangesRequest", core::required("connectionId", &R::connection_id),
                                  core::required("projectPath", &R::project_path),
                                  core::required("tables", &R::tables));
}

struct DiscardSchemaChangesResult {
  std::vector<std::string> reverted{};
  std::vector<std::string> statements{};
  bool operator==(const DiscardSchemaChangesResult&) const = default;
};

constexpr auto record_description(const DiscardSchemaChangesResult*) {
  using R = DiscardSchemaChangesResult;
  return core::describe_record<R>("DiscardSchemaChangesResult", core::field("reverted", &R::reverted),
                                  core::field("statements", &R::statements));
}

// True when a requested name, fully lower-cased, equals the lower-cased
// qualified name or the part after its first ".".
bool table_diff_matches(const std::string& qualified_name, const std::vector<std::string>& requested);

// The real name of the primary-key constraint of the live table (schema,
// name), read from the database the statements run on; none when it has
// none.
using PrimaryKeyNameReader =
    std::function<std::optional<std::string>(const std::string& schema, const std::string& table)>;

// For each requested object that differs: a live-only one is dropped as what
// it is (table, view or routine); a stored-only table is created from its
// stored columns, a stored-only view or routine from its stored definition;
// a changed table gets the ALTER back to the stored columns (a renamed
// column renamed back, so its rows stay) and its stored indexes and foreign
// keys; a changed view or routine its stored definition. A primary key
// whose columns changed is dropped by the name `read_primary_key_name`
// gives (asked only then, on PostgreSQL and SQL Server). The live
// snapshot's engine picks the dialect. Throws core::AppError (store) naming
// the table and column when a stored type or default holds ";", "--", "/*"
// or an unbalanced quote.
std::vector<std::string> build_discard_statements(const std::vector<SchemaSnapshotTable>& stored,
                                                  const SchemaSnapshot& live,
                                                  const std::vector<std::string>& requested,
                                                  const PrimaryKeyNameReader& read_primary_key_name);

// Throws core::AppError (store) unless every statement is exactly one
// statement as the splitter reads it in `engine`'s dialect (the one that
// will run them; none: the dialect-free reading); a refusal line of the
// generators fails with its sentence.
void check_single_statements(const std::vector<std::string>& statements,
                             std::optional<db::EngineKind> engine = std::nullopt);

}  // namespace quorvel::schema
