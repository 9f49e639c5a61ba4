/*
 * Builds the request that asks a model to describe one or more tables: system text, a compact
 * listing of each table, a JSON schema for the answer and an output token limit.
 * enrichment_batch_prompt puts the parts together, and whether the batch holds more than one table
 * picks both the extra instruction and the schema. The columns listed for a table come from
 * several passes under one cap, with the foreign key map deciding what counts as a key and how it
 * is marked. The instruction and the schema name the same answer keys, so a change to one usually
 * needs the other changed too.
 */
#include "ai/enrichment/enrichment_prompt.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <set>

#include "core/ascii_text.hpp"
#include "core/json.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {
namespace {

using core::Json;

// Bounds only the first two key passes; keys left over may still enter later, up to
// kEnrichmentColumnCap.
constexpr std::size_t kKeyColumnCap = 6;
constexpr std::size_t kTypeClassChars = 24;
// Exclusive bound: varchar(60) can be a status column, varchar(61) cannot.
constexpr std::uint64_t kStatusLengthBound = 61;

// The limits on words and list lengths exist only in this text. The schemas below set no length or
// item limits, so an answer can fit the schema and still exceed them.
constexpr std::string_view kInstruction =
    "Describe DB tables as a business semantic model for retrieval. Return compact JSON only (no markdown, no "
    "pretty-print, no extra keys). Short phrases. No invented columns.\n"
    "columns ≤6: spend them on meaning the schema cannot already state. The catalog already knows the primary and "
    "foreign keys, so describing these adds nothing: include a key only when nothing else is left. Rank columns "
    "instead by: the amount or quantity a table measures; the status, state or type column whose codes decide which "
    "rows count; the date of the event the row records; the column naming the row for a human; prefer real names. "
    "description ≤20 words; aliases/keywords ≤6; concepts ≤4; column description ≤5 words; column aliases ≤4.\n"
    "entityKind: transaction|party|product|event|lookup|bridge.\n"
    "column role: measure|dimension|entity_id|time|transaction_value|customer|employee|product|status.\n"
    "aggregations only for measure/transaction_value: SUM,AVG,MIN,MAX.\n"
    "concepts: canonical English slugs plus the local business language of comments/names — never physical "
    "identifiers.\n"
    "relations: meaning of each FK (SOLD_BY, PLACED_BY, CONTAINS, …). These are hypotheses, not facts.";

// Added only for several tables. The "tables" and "table" keys it asks for are the ones
// batch_enrichment_schema requires.
constexpr std::string_view kBatchInstruction =
    "Several tables are given, separated by blank lines. Return {\"tables\": [...]} with one object per table, in "
    "the same order, each with \"table\" set to the table name exactly as given.";

constexpr std::string_view kLanguageTemplateHead = "Write description and every column description in ";
constexpr std::string_view kLanguageTemplateMiddle =
    " — the language the user asks questions in. Give aliases and keywords in BOTH ";
constexpr std::string_view kLanguageTemplateTail =
    ", plus the business words the identifiers themselves suggest: the same table has to be found whether the "
    "question arrives in one language or the other. concepts stay canonical English slugs. Keep table and column "
    "identifiers exactly as given; never translate them.";

std::string lowered_type(std::string_view data_type) {
  return core::unicode_lower(core::trim_unicode_white_space(data_type));
}

// The temporal, status and measure tests all begin with this one, which keeps an integer id from
// competing as a measure; keys have their own passes in chosen_column_entries.
bool is_key_column(const db::ColumnInfo& column, const ForeignKeyTargets& targets) {
  return column.is_primary_key || targets.contains(column.name);
}

// The declared length of "varchar(40)", or none when it is not a number.
std::optional<std::uint64_t> declared_length(std::string_view type) {
  // Expects a type that contains "(", which the caller has checked. For "varchar(40)" the rest is
  // "40)", then "40", and the result is 40.
  const std::size_t open = type.find('(');
  std::string_view rest = type.substr(open + 1);
  while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
  rest = rest.substr(0, rest.find_first_of(",)"));
  rest = core::trim_unicode_white_space(rest);
  // from_chars does not accept a leading plus sign, so it is removed first.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), length);
  // The number must use up the whole text: "max" and "50 char" give none, and so does a value too
  // large for 64 bits.
  if (rest.empty() || error != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
  return length;
}

// The entries keep the order of choice, while the names serve to refuse a column offered again.
// add_enrichment_column fills both together.
struct ChosenColumns {
  std::vector<std::string> entries{};
  std::set<std::string> names{};
};

void add_enrichment_column(const db::ColumnInfo& column, ChosenColumns& chosen, const ForeignKeyTargets& targets) {
  // Because a full list and a repeated name are refused here, the passes can offer the same
  // columns again without checks of their own.
  if (chosen.entries.size() >= kEnrichmentColumnCap || chosen.names.contains(column.name)) return;
  chosen.names.insert(column.name);
  std::string marker;
  const auto target = targets.find(column.name);
  if (column.is_primary_key) marker = "PK";
  // A column can be both kinds of key. An int4 column order_id that is primary key and points to
  // orders.id becomes "order_id PK,FK→orders.id:int".
  if (target != targets.end()) marker += (marker.empty() ? "FK→" : ",FK→") + target->second;
  std::string entry = column.name;
  if (!marker.empty()) entry += " " + marker;
  entry += ":" + column_type_class(column.data_type);
  chosen.entries.push_back(std::move(entry));
}

std::vector<std::string> chosen_column_entries(const schema_index::TableMetadata& table) {
  const ForeignKeyTargets targets = foreign_key_targets(table.foreign_keys);
  ChosenColumns chosen;
  // Primary keys go before foreign keys. With four primary key columns and three other foreign key
  // columns, at most two of the latter fit under the cap of six in these two loops, and the third
  // has to wait for the final passes.
  for (const db::ColumnInfo& column : table.columns) {
    if (chosen.entries.size() >= kKeyColumnCap) break;
    if (column.is_primary_key) add_enrichment_column(column, chosen, targets);
  }
  for (const db::ColumnInfo& column : table.columns) {
    if (chosen.entries.size() >= kKeyColumnCap) break;
    if (targets.contains(column.name)) add_enrichment_column(column, chosen, targets);
  }
  // The lists hold pointers into table.columns, which stays unchanged while they are used.
  std::array<std::vector<const db::ColumnInfo*>, 3> lists;
  for (const db::ColumnInfo& column : table.columns) {
    if (is_temporal_column(column, targets)) lists[0].push_back(&column);
    if (is_status_like_column(column, targets)) lists[1].push_back(&column);
    if (is_measure_like_column(column, targets)) lists[2].push_back(&column);
  }
  // Takes one column from each list in turn: the first date, the first status and the first
  // measure, then the second of each. A table with twenty amounts thus still shows its dates and
  // statuses.
  for (std::size_t pass = 0; chosen.entries.size() < kEnrichmentColumnCap; ++pass) {
    const std::size_t before = chosen.entries.size();
    for (const auto& list : lists) {
      if (pass < list.size()) add_enrichment_column(*list[pass], chosen, targets);
    }
    // A round that adds nothing ends the loop; without this it would never finish once the lists
    // run out below the cap.
    if (chosen.entries.size() == before) break;
  }
  // Whatever room is left goes to the remaining primary keys, then foreign keys, then the other
  // columns in table order. These loops need no break, since a full list refuses further entries.
  for (const db::ColumnInfo& column : table.columns) {
    if (column.is_primary_key) add_enrichment_column(column, chosen, targets);
  }
  for (const db::ColumnInfo& column : table.columns) {
    if (targets.contains(column.name)) add_enrichment_column(column, chosen, targets);
  }
  for (const db::ColumnInfo& column : table.columns) add_enrichment_column(column, chosen, targets);
  return chosen.entries;
}

Json string_schema() { return Json{{"type", "string"}}; }
Json string_list_schema() { return Json{{"type", "array"}, {"items", string_schema()}}; }

// An object schema closed to other keys, every property required in order.
Json closed_object(const std::vector<std::pair<std::string, Json>>& properties) {
  Json props = Json::object();
  Json required = Json::array();
  for (const auto& [name, schema] : properties) {
    props[name] = schema;
    // Every property is required, so an answer has to state an empty string or list rather than
    // leave a key out.
    required.push_back(name);
  }
  return Json{{"type", "object"}, {"properties", props}, {"required", required}, {"additionalProperties", false}};
}

// With several tables in one answer each object also carries its table's name; a single table's
// schema leaves it out.
Json table_schema_value(bool with_table_name) {
  const Json column = closed_object({{"name", string_schema()},
                                     {"description", string_schema()},
                                     {"aliases", string_list_schema()},
                                     {"role", string_schema()},
                                     {"concepts", string_list_schema()},
                                     {"aggregations", string_list_schema()}});
  const Json relation = closed_object({{"fromColumn", string_schema()},
                                       {"toTable", string_schema()},
                                       {"toColumn", string_schema()},
                                       {"meaning", string_schema()}});
  std::vector<std::pair<std::string, Json>> properties = {
      {"description", string_schema()},
      {"aliases", string_list_schema()},
      {"keywords", string_list_schema()},
      {"entityKind", string_schema()},
      {"concepts", string_list_schema()},
      {"columns", Json{{"type", "array"}, {"items", column}}},
      {"relations", Json{{"type", "array"}, {"items", relation}}}};
  if (!with_table_name) return closed_object(properties);
  properties.emplace_back("table", string_schema());
  Json schema = closed_object(properties);
  // "table" comes first among the required keys, last among the properties.
  Json required = Json::array({"table"});
  // closed_object has already listed "table" as the last required key. It is skipped while
  // copying, or it would appear twice.
  for (const Json& name : schema["required"]) {
    if (name != "table") required.push_back(name);
  }
  schema["required"] = required;
  return schema;
}

}  // namespace

std::string_view enrichment_instruction() { return kInstruction; }

std::string enrichment_language_line(std::string_view language) {
  const std::string code = core::unicode_lower(core::trim_unicode_white_space(language));
  // A blank language gives no line at all, and join_nonblank_lines drops the empty text. A code
  // other than "es" and "en" is put into the sentence as it is, lower-cased: "fr" asks for "BOTH
  // fr and English".
  if (code.empty()) return "";
  std::string first = code;
  std::string second = "English";
  if (code == "es") {
    first = "español";
  } else if (code == "en") {
    first = "English";
    // With English as the first language, "English" as the second would name it twice, so the
    // schema's own language takes that place.
    second = "the language the schema's own table and column names are written in, whenever that is not English";
  }
  return std::string(kLanguageTemplateHead) + first + std::string(kLanguageTemplateMiddle) + first + " and " +
         second + std::string(kLanguageTemplateTail);
}

// The line break goes before each later text, not after, so the result has no blank line between
// texts and none at the end.
std::string join_nonblank_lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) {
    const std::string_view trimmed = core::trim_unicode_white_space(text);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined.append(trimmed);
  }
  return joined;
}

ForeignKeyTargets foreign_key_targets(const std::vector<db::ForeignKeyInfo>& foreign_keys) {
  ForeignKeyTargets targets;
  for (const db::ForeignKeyInfo& key : foreign_keys) {
    // Each column of a composite key maps to the full target: columns a and b that point to
    // orders(id, line) both get "orders.id,line".
    std::string target = key.referenced_table + ".";
    for (std::size_t i = 0; i < key.referenced_columns.size(); ++i) {
      if (i > 0) target.push_back(',');
      target += key.referenced_columns[i];
    }
    for (const std::string& column : key.columns) targets.emplace(column, target);
  }
  return targets;
}

std::string column_type_class(std::string_view data_type) {
  std::string base = lowered_type(data_type);
  // Trimmed a second time because "number (10)" leaves a space once the bracket is cut off.
  // Without a bracket the whole text stays.
  base = std::string(core::trim_unicode_white_space(std::string_view(base).substr(0, base.find('('))));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kClasses{{
      {"int2", "int"},
      {"int4", "int"},
      {"int8", "int"},
      {"integer", "int"},
      {"serial", "int"},
      {"bigserial", "int"},
      {"smallserial", "int"},
      {"float8", "float"},
      {"double precision", "float"},
      {"float4", "real"},
      {"real", "real"},
      {"bool", "bool"},
      {"boolean", "bool"},
      {"char", "char"},
      {"character", "char"},
      {"varchar", "varchar"},
      {"character varying", "varchar"},
      {"nvarchar", "nvarchar"},
      {"nvarchar2", "nvarchar"},
      {"number", "number"},
      {"timestamptz", "timestamptz"},
      {"timestamp with time zone", "timestamptz"},
      {"timestamp without time zone", "timestamp"},
  }};
  // Matching is exact on the lower-cased base: "VARCHAR(40)" becomes "varchar", and "INT4" becomes
  // "int".
  for (const auto& [name, type_class] : kClasses) {
    if (base == name) return std::string(type_class);
  }
  // Types not in the table keep their own base name, cut to kTypeClassChars: "numeric(10,2)" stays
  // "numeric".
  return std::string(core::first_characters(base, kTypeClassChars));
}

bool is_temporal_type(std::string_view data_type) {
  const std::string type = lowered_type(data_type);
  // A prefix test, so "datetime2" and "timestamptz" count as well.
  return type.starts_with("date") || type.starts_with("time");
}

bool is_temporal_column(const db::ColumnInfo& column, const ForeignKeyTargets& targets) {
  return !is_key_column(column, targets) && is_temporal_type(column.data_type);
}

bool is_status_like_column(const db::ColumnInfo& column, const ForeignKeyTargets& targets) {
  if (is_key_column(column, targets)) return false;
  const std::string type = lowered_type(column.data_type);
  // "bit" has to match exactly, so "bit(8)" does not count, while "enum('a','b')" and "boolean"
  // pass by their prefix.
  if (type == "bit" || type.starts_with("enum") || type.starts_with("bool")) return true;
  const bool character = type.starts_with("varchar") || type.starts_with("char") || type.starts_with("nvarchar") ||
                         type.starts_with("nchar");
  if (!character) return false;
  // A character type with no length given counts as status-like. One with a bracket that holds no
  // readable number, such as "varchar(max)", does not.
  if (type.find('(') == std::string::npos) return true;
  const std::optional<std::uint64_t> length = declared_length(type);
  return length && *length < kStatusLengthBound;
}

bool is_measure_like_column(const db::ColumnInfo& column, const ForeignKeyTargets& targets) {
  if (is_key_column(column, targets)) return false;
  const std::string type = core::unicode_lower(column.data_type);
  static constexpr std::array<std::string_view, 10> kMeasureWords{"int",    "numeric", "decimal", "money", "float",
                                                                  "double", "real",    "number",  "date",  "time"};
  // The words may stand anywhere in the type, so "bigint" matches through "int" and "double
  // precision" through "double". Types that begin with "date" or "time" match too and are taken
  // out again below.
  const bool numeric = std::any_of(kMeasureWords.begin(), kMeasureWords.end(),
                                   [&](std::string_view word) { return type.find(word) != std::string::npos; });
  return numeric && !is_temporal_type(column.data_type);
}

std::string render_enrichment_table(const schema_index::TableMetadata& table) {
  std::string text = table.schema + "." + table.name;
  const std::string_view type = core::trim_unicode_white_space(table.table_type);
  // Plain tables get no suffix, so only another kind is shown, as in "sales.totals (VIEW)".
  if (!type.empty() && !core::equals_ignoring_ascii_case(type, "BASE TABLE") &&
      !core::equals_ignoring_ascii_case(type, "TABLE")) {
    text += " (" + std::string(type) + ")";
  }
  text.push_back('\n');
  // All columns go on one line below the name, as in "id PK:int; status:varchar". No line break
  // follows, since the batch prompt adds the blank line between tables.
  const std::vector<std::string> entries = chosen_column_entries(table);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += "; ";
    text += entries[i];
  }
  return text;
}

core::RawJson table_enrichment_schema() { return core::RawJson{table_schema_value(false).dump()}; }

core::RawJson batch_enrichment_schema() {
  // The list of tables is wrapped in an object under "tables", the shape kBatchInstruction
  // describes.
  const Json root = closed_object({{"tables", Json{{"type", "array"}, {"items", table_schema_value(true)}}}});
  return core::RawJson{root.dump()};
}

EnrichmentPrompt enrichment_batch_prompt(const std::vector<EnrichmentTable>& batch, std::string_view language) {
  // One flag chooses both the batch instruction and the schema, so the two cannot disagree about
  // the answer's shape.
  const bool several = batch.size() > 1;
  EnrichmentPrompt prompt;
  prompt.system = join_nonblank_lines({std::string(kInstruction), several ? std::string(kBatchInstruction) : "",
                                       enrichment_language_line(language)});
  // Tables are written in batch order, which is the order the batch instruction asks the answer to
  // keep.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) prompt.user += "\n\n";
    prompt.user += render_enrichment_table(batch[i].second);
  }
  prompt.schema = several ? batch_enrichment_schema() : table_enrichment_schema();
  // The limit grows with the number of tables: three tables get three times
  // kEnrichmentTokensPerTable, and an empty batch gets zero.
  prompt.max_output_tokens = kEnrichmentTokensPerTable * static_cast<std::uint32_t>(batch.size());
  return prompt;
}

}  // namespace quorvel::ai
