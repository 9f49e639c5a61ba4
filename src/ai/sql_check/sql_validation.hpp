#pragma once
// SQL validation against a connection's schema index: the text is parsed in
// the dialect of the connection's engine and its tables, columns and joins
// are checked against the index and its relation graph, without touching
// the database. The findings are fixed texts read by the user and the
// model.

#include <filesystem>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "schema_index/index_records.hpp"
#include "schema_index/schema_index_state.hpp"
#include "sql_parse/sql_dialect.hpp"

namespace quorvel::ai {

// The one argument "request" of ai_validate_sql; also read in its array
// form [connectionId, sql, dbType].
struct ValidateSqlRequest {
  std::string connection_id{};
  std::string sql{};
  std::string db_type{};
};

constexpr auto record_description(const ValidateSqlRequest*) {
  using R = ValidateSqlRequest;
  return core::describe_record<R>("ValidateSqlRequest", core::required("connectionId", &R::connection_id),
                                  core::required("sql", &R::sql), core::required("dbType", &R::db_type));
}

struct ValidateSqlResult {
  bool valid = true;  // exactly when `errors` is empty
  std::vector<std::string> errors{};
  bool operator==(const ValidateSqlResult&) const = default;
};

constexpr auto record_description(const ValidateSqlResult*) {
  using R = ValidateSqlResult;
  return core::describe_record<R>("ValidateSqlResult", core::field("valid", &R::valid),
                                  core::field("errors", &R::errors));
}

// "mysql" and "mariadb" (exactly) read as MySQL, "sqlite" as SQLite, every
// other engine type (other letter cases included) as PostgreSQL.
sql_parse::SqlDialect dialect_for_engine_type(std::string_view db_type);

// Parses `sql` in the dialect of `db_type` and checks it against `index`:
// the parse failure alone ("SQL parse error: …"), or the table findings,
// then the column findings in reference order, then the join findings in
// join order. Blank text is valid. Never fails; reads `index` only.
ValidateSqlResult validate_sql_against_index(const schema_index::SchemaRagIndex& index, std::string_view sql,
                                             std::string_view db_type);

// The blocking body of ai_validate_sql: loads the connection's index under
// `profile_dir`. Throws core::AppError (Store) "Schema RAG index not found"
// when there is none, and the index loader's errors.
ValidateSqlResult validate_sql_task(schema_index::SchemaIndexState& state, const std::filesystem::path& profile_dir,
                                    const ValidateSqlRequest& request);

}  // namespace quorvel::ai
