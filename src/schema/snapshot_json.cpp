/*
 * Turns snapshots into JSON text and reads them back. Writing uses the record description of
 * SchemaSnapshot itself, while each reader first fills a StrictSnapshot and then has to_snapshot
 * move the contents into the plain type. The strict types mirror the plain ones down to columns,
 * foreign keys and indexes, so the stricter member rules hold at each level of nesting. No state
 * is kept between calls.
 */
#include "schema/snapshot_json.hpp"

#include <system_error>

#include "core/app_error.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/json_text_codec.hpp"
#include "core/pretty_json.hpp"
#include "schema/snapshot_value.hpp"

namespace quorvel::schema {
namespace {

// Strict reading views of the shared catalog records: inside a snapshot every
// member without a stated default is required, while the same records in
// catalog files and table structures keep their lenient reading.
template <typename View, typename Base, typename Value>
constexpr core::Field<View, Value> member(std::string_view key, Value Base::*target,
                                          core::FieldRule rule = core::FieldRule::kRequired) {
  // The target points into Base, but the field needs a pointer into View. The cast is valid
  // because View derives from Base, and it lets a view describe inherited members without
  // declaring them again.
  return {key, static_cast<Value View::*>(target), rule};
}

constexpr core::FieldRule kDefaulted = core::FieldRule::kDefault;

// The view must stay without members of its own: it exists to select another description, and
// as_base keeps just the Base part, so a member added here would be lost.
struct StrictColumn : db::ColumnInfo {};
// The pointer parameter is unnamed and serves only to pick the overload by type. Without this
// overload a StrictColumn pointer would convert to a ColumnInfo pointer and could select the
// lenient description.
constexpr auto record_description(const StrictColumn*) {
  using B = db::ColumnInfo;
  using V = StrictColumn;
  return core::describe_record<V>("ColumnInfo", member<V>("name", &B::name), member<V>("dataType", &B::data_type),
                                  member<V>("isNullable", &B::is_nullable),
                                  member<V>("isPrimaryKey", &B::is_primary_key),
                                  member<V>("isAutoIncrement", &B::is_auto_increment),
                                  member<V>("defaultValue", &B::default_value, core::FieldRule::kRequiredInArray));
}

struct StrictForeignKey : db::ForeignKeyInfo {};
constexpr auto record_description(const StrictForeignKey*) {
  using B = db::ForeignKeyInfo;
  using V = StrictForeignKey;
  // Only the name is demanded of a foreign key; the other members carry the default rule and may
  // be left out.
  return core::describe_record<V>(
      "ForeignKeyInfo", member<V>("name", &B::name), member<V>("columns", &B::columns, kDefaulted),
      member<V>("referencedSchema", &B::referenced_schema, kDefaulted),
      member<V>("referencedTable", &B::referenced_table, kDefaulted),
      member<V>("referencedColumns", &B::referenced_columns, kDefaulted),
      member<V>("onDelete", &B::on_delete, kDefaulted), member<V>("onUpdate", &B::on_update, kDefaulted));
}

struct StrictIndex : db::IndexInfo {};
constexpr auto record_description(const StrictIndex*) {
  using B = db::IndexInfo;
  using V = StrictIndex;
  return core::describe_record<V>("IndexInfo", member<V>("name", &B::name),
                                  member<V>("columns", &B::columns, kDefaulted),
                                  member<V>("isUnique", &B::is_unique, kDefaulted),
                                  member<V>("isConstraint", &B::is_constraint, kDefaulted),
                                  member<V>("columnLengths", &B::column_lengths, kDefaulted));
}

// This does not derive from SchemaSnapshotTable because a vector of strict elements is a different
// type from a vector of plain ones. A member added to the plain table must also be added here, in
// the description below and in to_snapshot, or reading would drop it.
struct StrictTable {
  std::string schema{};
  std::string name{};
  std::string table_type{};
  std::vector<StrictColumn> columns{};
  std::vector<StrictForeignKey> foreign_keys{};
  std::vector<StrictIndex> indexes{};
  std::optional<std::string> definition{};
};
constexpr auto record_description(const StrictTable*) {
  using T = StrictTable;
  return core::describe_record<T>("SchemaSnapshotTable", core::required("schema", &T::schema),
                                  core::required("name", &T::name), core::required("tableType", &T::table_type),
                                  core::required("columns", &T::columns), core::field("foreignKeys", &T::foreign_keys),
                                  core::field("indexes", &T::indexes), core::field("definition", &T::definition));
}

struct StrictSnapshot {
  // The zero is just a starting value, since the member is required. The number read is passed on
  // unchanged by to_snapshot.
  std::uint32_t version = 0;
  std::string exported_at{};
  db::DbType db_type = db::DbType::kPostgresql;
  std::string database{};
  std::optional<std::string> connection_id{};
  std::vector<StrictTable> tables{};
};
constexpr auto record_description(const StrictSnapshot*) {
  using S = StrictSnapshot;
  return core::describe_record<S>("SchemaSnapshot", core::required("version", &S::version),
                                  core::required("exportedAt", &S::exported_at),
                                  core::required("dbType", &S::db_type), core::required("database", &S::database),
                                  core::required_in_array("connectionId", &S::connection_id),
                                  core::required("tables", &S::tables));
}

// Move iterators hand each element to Base as an rvalue, so strings and vectors can be moved
// instead of copied. Order and count stay the same; the source elements are spent afterwards.
template <typename Base, typename View>
std::vector<Base> as_base(std::vector<View>&& views) {
  return std::vector<Base>(std::make_move_iterator(views.begin()), std::make_move_iterator(views.end()));
}

SchemaSnapshot to_snapshot(StrictSnapshot&& read) {
  // Designated initialisers must follow the declaration order of SchemaSnapshot. The tables start
  // empty and are filled by the loop, because their elements need converting one by one.
  SchemaSnapshot snapshot{.version = read.version,
                          .exported_at = std::move(read.exported_at),
                          .db_type = read.db_type,
                          .database = std::move(read.database),
                          .connection_id = std::move(read.connection_id)};
  snapshot.tables.reserve(read.tables.size());
  for (StrictTable& table : read.tables) {
    snapshot.tables.push_back(SchemaSnapshotTable{.schema = std::move(table.schema),
                                                  .name = std::move(table.name),
                                                  .table_type = std::move(table.table_type),
                                                  .columns = as_base<db::ColumnInfo>(std::move(table.columns)),
                                                  .foreign_keys = as_base<db::ForeignKeyInfo>(std::move(table.foreign_keys)),
                                                  .indexes = as_base<db::IndexInfo>(std::move(table.indexes)),
                                                  .definition = std::move(table.definition)});
  }
  return snapshot;
}

}  // namespace

std::string snapshot_pretty_json(const SchemaSnapshot& snapshot, int level) {
  // The pretty form is laid out from the compact text, so one record description decides the keys
  // of both.
  return core::pretty_json(core::to_json_text(snapshot), level);
}

std::string snapshot_compact_json(const SchemaSnapshot& snapshot) { return core::to_json_text(snapshot); }

SchemaSnapshot read_schema_snapshot(core::JsonTextReader& reader) {
  return to_snapshot(core::read_text_value<StrictSnapshot>(reader));
}

SchemaSnapshot parse_schema_snapshot(std::string_view text) {
  return to_snapshot(core::read_json_text_at_position<StrictSnapshot>(text));
}

std::optional<SchemaSnapshot> snapshot_from_value(const core::Json& value) {
  // Null is answered before the strict reader runs, so a caller can tell an absent snapshot from a
  // malformed one, which throws.
  if (value.is_null()) return std::nullopt;
  return to_snapshot(core::read_json_value<StrictSnapshot>(value));
}

void write_snapshot_to_path(const std::filesystem::path& path, const SchemaSnapshot& snapshot) {
  // The text is complete before a folder or file is touched, so a failure while building it leaves
  // the disk as it was.
  const std::string text = snapshot_pretty_json(snapshot);
  try {
    // A bare file name such as "a.json" has no parent, and then there is no folder to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    core::write_file_atomically(path, text);
  } catch (const std::system_error& error) {
    throw core::AppError::store(error.what());
  }
}

}  // namespace quorvel::schema
