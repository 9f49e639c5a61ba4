#pragma once
// What one enrichment request asks the model: the fixed instruction (with a
// batch line for several tables and a language line), the text of each
// table (at most twelve columns chosen for meaning, with key markers and
// short type classes), and the JSON schema of the reply for one table or for
// a batch. Pure functions.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "db/model/catalog.hpp"
#include "schema_index/table_metadata.hpp"

namespace quorvel::ai {

// One table of a batch: its index key and its description.
using EnrichmentTable = std::pair<std::string, schema_index::TableMetadata>;

inline constexpr std::size_t kEnrichmentColumnCap = 12;
inline constexpr std::uint32_t kEnrichmentTokensPerTable = 768;

// The instruction every request carries (1163 bytes).
std::string_view enrichment_instruction();

// The language line for the user's interface language, or "" when blank.
std::string enrichment_language_line(std::string_view language);

// Each text trimmed of blanks, empty ones dropped, joined with "\n".
std::string join_nonblank_lines(const std::vector<std::string>& texts);

// Column name -> "{referencedTable}.{referencedColumns joined by ,}" of the
// first foreign key naming it.
using ForeignKeyTargets = std::map<std::string, std::string>;
ForeignKeyTargets foreign_key_targets(const std::vector<db::ForeignKeyInfo>& foreign_keys);

// The short type class of a column type ("int", "varchar", "timestamptz", ...).
std::string column_type_class(std::string_view data_type);

bool is_temporal_type(std::string_view data_type);
bool is_temporal_column(const db::ColumnInfo& column, const ForeignKeyTargets& targets);
bool is_status_like_column(const db::ColumnInfo& column, const ForeignKeyTargets& targets);
bool is_measure_like_column(const db::ColumnInfo& column, const ForeignKeyTargets& targets);

// "{schema}.{name}[ ({type})]\n" and the chosen column entries joined by "; ".
std::string render_enrichment_table(const schema_index::TableMetadata& table);

// The reply schemas, keys in the order sent.
core::RawJson table_enrichment_schema();
core::RawJson batch_enrichment_schema();

struct EnrichmentPrompt {
  std::string system{};
  std::string user{};
  core::RawJson schema{};
  std::uint32_t max_output_tokens = 0;
};

// The request of a batch of one to four tables.
EnrichmentPrompt enrichment_batch_prompt(const std::vector<EnrichmentTable>& batch, std::string_view language);

}  // namespace quorvel::ai
