// Creating, altering, renaming, re-defining and dropping schema objects, and
// reading their DDL back. A preview builds the statement list for the
// connection's dialect and returns it; its apply twin builds the same list and
// runs it through the schema-edit frame (schema_edit_frame.hpp).

#include "app/command_args.hpp"
#include "commands/command_table.hpp"
#include "commands/schema_edit_frame.hpp"
#include "core/app_error.hpp"
#include "core/unicode_text.hpp"
#include "db/ddl/alter_columns.hpp"
#include "db/ddl/create_table.hpp"
#include "db/ddl/index_foreign_key_statements.hpp"
#include "db/ddl/object_statements.hpp"
#include "db/ddl/table_comment.hpp"
#include "db/model/engine_profile.hpp"
#include "db/provider/catalog_ops.hpp"
#include "db/provider/live_connection.hpp"

namespace quorvel::commands {
namespace {

using db::ddl::ColumnDefinition;
using db::ddl::DdlDialect;
using db::ddl::ForeignKeyDefinition;
using db::ddl::IndexDefinition;

// Names the object to drop; tableName holds the name of whatever kind of object tableType says,
// since drop_table hands both to a general drop-object builder.
struct DropTableRequest {
  std::string connection_id{};
  std::string schema{};
  std::string table_name{};
  std::optional<std::string> table_type{};
};

// The pointer parameter is unnamed and never read: it picks this overload by type, so each request
// struct can carry its own description. The strings are the names callers send, and they have to
// stay in step with the front end even if a C++ member is renamed.
constexpr auto record_description(const DropTableRequest*) {
  using R = DropTableRequest;
  return core::describe_record<R>("DropTableRequest", core::required("connectionId", &R::connection_id),
                                  core::required("schema", &R::schema), core::required("tableName", &R::table_name),
                                  core::field("tableType", &R::table_type));
}

// The wanted state of a table that does not exist yet. Columns go into the CREATE TABLE statement
// itself, while foreign keys, indexes and the comment become statements that follow it.
struct CreateTableRequest {
  std::string connection_id{};
  std::string schema{};
  std::string table_name{};
  std::vector<ColumnDefinition> columns{};
  bool if_not_exists = false;
  std::vector<ForeignKeyDefinition> foreign_keys{};
  std::vector<IndexDefinition> indexes{};
  std::optional<std::string> comment{};
};

// foreignKeys, indexes and comment use field instead of required, matching members that start out
// empty or unset; ifNotExists is required although the member has a default, so the caller has to
// state it.
constexpr auto record_description(const CreateTableRequest*) {
  using R = CreateTableRequest;
  return core::describe_record<R>(
      "CreateTableRequest", core::required("connectionId", &R::connection_id), core::required("schema", &R::schema),
      core::required("tableName", &R::table_name), core::required("columns", &R::columns),
      core::required("ifNotExists", &R::if_not_exists), core::field("foreignKeys", &R::foreign_keys),
      core::field("indexes", &R::indexes), core::field("comment", &R::comment));
}

// Holds the table twice, as the editor loaded it (the original members) and as the user wants it.
// The statements come from comparing the two sides, so an original list that no longer matches the
// database yields changes computed from the wrong starting point.
struct AlterTableRequest {
  std::string connection_id{};
  std::string schema{};
  std::string table_name{};
  // Absent, or equal to table_name, means the table keeps its name.
  std::optional<std::string> new_table_name{};
  std::vector<ColumnDefinition> original_columns{};
  std::vector<ColumnDefinition> columns{};
  std::vector<ForeignKeyDefinition> original_foreign_keys{};
  std::vector<ForeignKeyDefinition> foreign_keys{};
  std::vector<IndexDefinition> original_indexes{};
  std::vector<IndexDefinition> indexes{};
  // Both comments are optional, so the comparison can tell an unset comment from one that is set,
  // on either side.
  std::optional<std::string> original_comment{};
  std::optional<std::string> comment{};
};

constexpr auto record_description(const AlterTableRequest*) {
  using R = AlterTableRequest;
  return core::describe_record<R>(
      "AlterTableRequest", core::required("connectionId", &R::connection_id), core::required("schema", &R::schema),
      core::required("tableName", &R::table_name), core::field("newTableName", &R::new_table_name),
      core::required("originalColumns", &R::original_columns), core::required("columns", &R::columns),
      core::field("originalForeignKeys", &R::original_foreign_keys), core::field("foreignKeys", &R::foreign_keys),
      core::field("originalIndexes", &R::original_indexes), core::field("indexes", &R::indexes),
      core::field("originalComment", &R::original_comment), core::field("comment", &R::comment));
}

// The type is required here, unlike in DropTableRequest, because rename_schema_object has no
// fallback to put in its place.
struct RenameSchemaObjectRequest {
  std::string connection_id{};
  std::string schema{};
  std::string old_name{};
  std::string new_name{};
  std::string table_type{};
};

constexpr auto record_description(const RenameSchemaObjectRequest*) {
  using R = RenameSchemaObjectRequest;
  return core::describe_record<R>("RenameSchemaObjectRequest", core::required("connectionId", &R::connection_id),
                                  core::required("schema", &R::schema), core::required("oldName", &R::old_name),
                                  core::required("newName", &R::new_name), core::required("tableType", &R::table_type));
}

struct CreateSchemaRequest {
  std::string connection_id{};
  std::string schema_name{};
};

constexpr auto record_description(const CreateSchemaRequest*) {
  using R = CreateSchemaRequest;
  return core::describe_record<R>("CreateSchemaRequest", core::required("connectionId", &R::connection_id),
                                  core::required("schemaName", &R::schema_name));
}

struct ApplyDefinitionRequest {
  std::string connection_id{};
  std::string schema{};
  std::string name{};
  std::string table_type{};
  std::string definition{};
  // Left out by the caller, this stays false, so replacing an existing object has to be asked for
  // explicitly.
  bool replace_existing = false;
};

constexpr auto record_description(const ApplyDefinitionRequest*) {
  using R = ApplyDefinitionRequest;
  return core::describe_record<R>(
      "ApplyDefinitionRequest", core::required("connectionId", &R::connection_id),
      core::required("schema", &R::schema), core::required("name", &R::name),
      core::required("tableType", &R::table_type), core::required("definition", &R::definition),
      core::field("replaceExisting", &R::replace_existing));
}

struct GetObjectDdlRequest {
  std::string connection_id{};
  std::string schema{};
  std::string name{};
  std::string table_type{};
};

constexpr auto record_description(const GetObjectDdlRequest*) {
  using R = GetObjectDdlRequest;
  return core::describe_record<R>("GetObjectDdlRequest", core::required("connectionId", &R::connection_id),
                                  core::required("schema", &R::schema), core::required("name", &R::name),
                                  core::required("tableType", &R::table_type));
}

// Works for a closed connection too, as the engine then comes from the saved record. That is what
// lets the previews build SQL without a session; an id that is neither open nor saved throws here.
DdlDialect dialect_of(app::AppState& state, const std::string& connection_id) {
  return db::engine_kind_of_type(resolve_connection_engine(state, connection_id).engine);
}

// Runs the list and hands it back as the command's result. The statements are taken by value and
// moved out after the run, so the order of the two lines matters. When a statement fails the
// exception leaves from the first line, and the caller gets no list although earlier statements
// may have taken effect.
StatementPreview applied(app::AppState& state, const std::string& connection_id, std::vector<std::string> statements) {
  apply_ddl_statements(state, connection_id, statements);
  return StatementPreview{std::move(statements)};
}

// ---- drop_table

StatementPreview drop_table(app::AppState& state, const DropTableRequest& request) {
  const DdlDialect dialect = dialect_of(state, request.connection_id);
  // The fallback covers an absent type alone; a type that is present but empty reaches the builder
  // unchanged.
  return applied(state, request.connection_id,
                 {db::ddl::build_drop_object_statements(dialect, request.schema, request.table_name,
                                                        request.table_type.value_or("BASE TABLE"))});
}

// ---- create_table, preview_create_table

std::vector<std::string> create_table_statements(app::AppState& state, const CreateTableRequest& request) {
  const DdlDialect dialect = dialect_of(state, request.connection_id);
  // The CREATE TABLE statement has to be first in the list, because the constraint, index and
  // comment statements added below refer to the table and the runner sends them in list order.
  std::vector<std::string> statements{db::ddl::build_create_table_statement(
      dialect, request.schema, request.table_name, request.columns, request.if_not_exists)};
  // The loop owns the temporary vector for its whole run, so its strings can be moved out instead
  // of copied.
  for (std::string& statement : db::ddl::build_create_table_constraints(dialect, request.schema, request.table_name,
                                                                         request.foreign_keys, request.indexes)) {
    statements.push_back(std::move(statement));
  }
  // A new table has no earlier comment, so the original side is nullopt. The builder shared with
  // alter_table then sees a change from nothing to the requested comment; for example, nullopt
  // against "Customer orders" is a comment being added.
  for (std::string& statement : db::ddl::build_comment_change_statement(dialect, request.schema, request.table_name,
                                                                         std::nullopt, request.comment)) {
    statements.push_back(std::move(statement));
  }
  return statements;
}

// Needs the dialect and nothing else from the connection, so it sends no SQL and also works while
// the connection is closed.
StatementPreview preview_create_table(app::AppState& state, const CreateTableRequest& request) {
  return StatementPreview{create_table_statements(state, request)};
}

// On a closed but saved connection the list is still built, and the failure comes from the runner
// before the first statement is sent.
StatementPreview create_table(app::AppState& state, const CreateTableRequest& request) {
  return applied(state, request.connection_id, create_table_statements(state, request));
}

// ---- alter_table, preview_alter_table

// The real name of the table's primary-key constraint, when the key is about
// to be dropped on an engine that drops it by name and the connection is
// open to ask; otherwise none, and the generator uses the engine's default
// name. A key named otherwise, or cut short by PostgreSQL's name limit,
// would not be found under the default.
std::optional<std::string> primary_key_name(app::AppState& state, DdlDialect dialect,
                                            const AlterTableRequest& request) {
  // Tested first so that the catalog is queried only when the name will be used in a drop.
  if (!db::ddl::drops_primary_key_by_name(dialect, request.original_columns, request.columns)) return std::nullopt;
  const db::SharedLiveConnection connection = find_open_connection(state, request.connection_id);
  // A closed connection is no error here, since a preview has to work without one. The preview may
  // then show the default constraint name where a later apply, with the connection open, shows the
  // real one.
  if (!connection) return std::nullopt;
  // This is a read from the database, so even a preview queries the server when the key is being
  // dropped and the connection is open. The local shared handle keeps the connection alive during
  // the read.
  return db::read_primary_key_name(connection->provider, request.schema, request.table_name);
}

// Builds one ordered list: column changes, then index and foreign-key changes, then the rename,
// then the comment. The order carries meaning, because each statement must use the name the table
// has at the moment it runs.
std::vector<std::string> alter_table_statements(app::AppState& state, const AlterTableRequest& request) {
  const DdlDialect dialect = dialect_of(state, request.connection_id);
  std::vector<std::string> statements =
      db::ddl::build_alter_table_statements(dialect, request.schema, request.table_name, request.original_columns,
                                            request.columns, primary_key_name(state, dialect, request));
  // Takes the vector by value so that a builder's temporary result can be emptied by moving its
  // strings into the list.
  const auto append = [&](std::vector<std::string> more) {
    for (std::string& statement : more) statements.push_back(std::move(statement));
  };
  // These statements address the table by its old name, so they must stay ahead of the rename.
  append(db::ddl::build_index_and_foreign_key_changes(dialect, request.schema, request.table_name,
                                                      request.original_foreign_keys, request.foreign_keys,
                                                      request.original_indexes, request.indexes));
  // Tracks the name the table has after the statements so far; the comment statement below relies
  // on it.
  std::string table = request.table_name;
  // Sending the current name back as the new one is treated as no rename, so a caller may always
  // fill the field in.
  if (request.new_table_name && *request.new_table_name != request.table_name) {
    statements.push_back(
        db::ddl::build_rename_table_statement(dialect, request.schema, request.table_name, *request.new_table_name));
    // From here on the old name no longer exists. With table_name "orders" and new_table_name
    // "sales", the rename is built from "orders" to "sales" and the comment change is then
    // addressed to "sales".
    table = *request.new_table_name;
  }
  append(db::ddl::build_comment_change_statement(dialect, request.schema, table, request.original_comment,
                                                 request.comment));
  return statements;
}

// May return an empty list, which means that the two sides of the request do not differ in a way
// that needs a statement.
StatementPreview preview_alter_table(app::AppState& state, const AlterTableRequest& request) {
  return StatementPreview{alter_table_statements(state, request)};
}

StatementPreview alter_table(app::AppState& state, const AlterTableRequest& request) {
  std::vector<std::string> statements = alter_table_statements(state, request);
  // Saving an unchanged table counts as success. Returning before the runner also means that a
  // saved but closed connection raises no error when there is nothing to send.
  if (statements.empty()) return {};
  return applied(state, request.connection_id, std::move(statements));
}

// ---- rename_schema_object

StatementPreview rename_schema_object(app::AppState& state, const RenameSchemaObjectRequest& request) {
  const DdlDialect dialect = dialect_of(state, request.connection_id);
  // The builder answers with either SQL or a refusal, both in the same text member; refused says
  // which one it is and must be read before text is used as a statement.
  db::ddl::StatementOrRefusal statement = db::ddl::build_rename_object_statement(
      dialect, request.schema, request.old_name, request.new_name, request.table_type);
  // Here text is the reason, shown to the user as the command's message. Nothing has been sent to
  // the server at this point.
  if (statement.refused) throw app::CommandMessageError(statement.text);
  return applied(state, request.connection_id, {std::move(statement.text)});
}

// ---- create_schema

// Characters that quoting would make safe but that the schema name still may
// not hold: they would make a second name, a path or a statement separator
// out of what the user meant as one name.
bool has_forbidden_schema_character(std::string_view name) {
  // Walks byte by byte but keeps the index, because white space may be several bytes long and the
  // helper needs the position to read from.
  for (std::size_t at = 0; at < name.size(); ++at) {
    const char c = name[at];
    // In UTF-8 every byte of a multi-byte character is 0x80 or higher, so none of these ASCII
    // comparisons can match in the middle of an accented or non-Latin letter. In "sales.eu" the
    // dot at index 5 ends the search.
    if (c == '\0' || c == ';' || c == '/' || c == '\\' || c == '.') return true;
    // A length above zero means that white space starts at this byte. In "my schema" that happens
    // at index 2; Unicode spaces count as well as ASCII ones.
    if (core::white_space_length_at(name, at) > 0) return true;
  }
  return false;
}

StatementPreview create_schema(app::AppState& state, const CreateSchemaRequest& request) {
  // Trimming comes before the character check, so "  sales " is accepted as "sales" while a space
  // inside the name is still refused. The result is a view into the request's string, and the
  // statement is built from this trimmed view.
  const std::string_view name = core::trim_unicode_white_space(request.schema_name);
  if (name.empty()) throw app::CommandMessageError("Schema name cannot be empty");
  if (has_forbidden_schema_character(name)) {
    throw app::CommandMessageError("Schema name contains invalid characters (no spaces, dots, or SQL fragments)");
  }
  // Looked up after the name checks, so a bad name is reported as such even when the connection id
  // is unknown.
  const DdlDialect dialect = dialect_of(state, request.connection_id);
  db::ddl::StatementOrRefusal statement = db::ddl::build_create_schema_statement(dialect, name);
  // An engine for which the builder refuses the statement ends here, with the builder's text as
  // the message.
  if (statement.refused) throw app::CommandMessageError(statement.text);
  return applied(state, request.connection_id, {std::move(statement.text)});
}

// ---- apply_definition, preview_apply_definition

std::vector<std::string> definition_statements(app::AppState& state, const ApplyDefinitionRequest& request) {
  // Shared by the preview and the apply so that the SQL shown and the SQL run come from the same
  // inputs.
  return db::ddl::build_apply_definition_statements(dialect_of(state, request.connection_id), request.schema,
                                                    request.name, request.table_type, request.definition,
                                                    request.replace_existing);
}

StatementPreview preview_apply_definition(app::AppState& state, const ApplyDefinitionRequest& request) {
  return StatementPreview{definition_statements(state, request)};
}

StatementPreview apply_definition(app::AppState& state, const ApplyDefinitionRequest& request) {
  std::vector<std::string> statements = definition_statements(state, request);
  // Unlike alter_table, an empty list is an error here: the user asked for a definition to be
  // applied and there is none. The preview returns the empty list without complaint.
  if (statements.empty()) throw app::CommandMessageError("Definition is empty");
  return applied(state, request.connection_id, std::move(statements));
}

// ---- get_object_ddl, get_table_ddl

std::string get_object_ddl(app::AppState& state, const GetObjectDdlRequest& request) {
  // The definition is read from the database itself, so there is no fallback to the saved record
  // as in dialect_of; a connection that is not open is an error.
  const db::SharedLiveConnection connection = db::lookup_live_connection(*state.connections, request.connection_id);
  return db::object_definition(connection->provider, request.schema, request.name, request.table_type);
}

// The table-only variant of get_object_ddl. It takes three plain arguments instead of a request
// record, which is why its registration names each of them.
std::string get_table_ddl(app::AppState& state, const std::string& connection_id, const std::string& schema,
                          const std::string& table) {
  const db::SharedLiveConnection connection = db::lookup_live_connection(*state.connections, connection_id);
  return db::table_definition(connection->provider, schema, table);
}

}  // namespace

// Binds each command name to its function. The argument descriptors after the function must follow
// the order of its parameters, so a changed signature needs the matching change here.
void register_schema_edit_commands(app::CommandTable& table) {
  using namespace app::args;
  using app::async_command;
  table.add(async_command("drop_table", &drop_table, state(), named<DropTableRequest>("request")));
  table.add(async_command("create_table", &create_table, state(), named<CreateTableRequest>("request")));
  table.add(
      async_command("preview_create_table", &preview_create_table, state(), named<CreateTableRequest>("request")));
  table.add(async_command("alter_table", &alter_table, state(), named<AlterTableRequest>("request")));
  table.add(async_command("preview_alter_table", &preview_alter_table, state(), named<AlterTableRequest>("request")));
  table.add(async_command("rename_schema_object", &rename_schema_object, state(),
                          named<RenameSchemaObjectRequest>("request")));
  table.add(async_command("create_schema", &create_schema, state(), named<CreateSchemaRequest>("request")));
  table.add(async_command("apply_definition", &apply_definition, state(), named<ApplyDefinitionRequest>("request")));
  table.add(async_command("preview_apply_definition", &preview_apply_definition, state(),
                          named<ApplyDefinitionRequest>("request")));
  table.add(async_command("get_object_ddl", &get_object_ddl, state(), named<GetObjectDdlRequest>("request")));
  // These names are the caller's argument keys, standing where the other commands have a single
  // "request".
  table.add(async_command("get_table_ddl", &get_table_ddl, state(), named<std::string>("connectionId"),
                          named<std::string>("schema"), named<std::string>("table")));
}

}  // namespace quorvel::commands
