/*
 * Runs a tool by its name and turns whatever happens into a ToolReply. call_mcp_tool is the way
 * in: it makes sure the arguments are an object and catches what the tools throw, while
 * dispatch_tool picks the tool. The tools that read the catalog get their connection record there
 * and do their reads inside with_shared_connection. The describe tools mask their reply through
 * the host's shared PII session, and describe_schema then trims it to size. The functions after
 * the unnamed namespace also serve the query tools.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>

#include "core/ascii_text.hpp"
#include "core/redact.hpp"
#include "core/unicode_text.hpp"
#include "db/provider/catalog_ops.hpp"
#include "mcp/tool_support.hpp"
#include "pii/mask.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

constexpr std::size_t kMaxListedTables = 500;
// Applies when the caller names no tables; the larger limit below is for tables asked for by name.
constexpr std::size_t kDefaultDescribedTables = 40;
constexpr std::size_t kMaxRequestedTables = 80;

ToolReply list_connections(McpToolHost& host) {
  const std::vector<store::ConnectionRecord> shared = host.list_assistant_connections();
  // With nothing shared the answer is an error carrying an explanation, not an empty list.
  if (shared.empty()) return tool_error(std::string(kNothingSharedText));
  Json list = Json::array();
  for (const auto& record : shared) {
    Json entry = Json::object();
    entry["name"] = record.name;
    entry["id"] = record.id;
    entry["engine"] = core::enum_text(record.db_type);
    entry["database"] = record.database;
    // A constant and not a setting of the record: run_query refuses writes on every connection.
    entry["readOnly"] = true;
    entry["personalDataMasked"] = connection_masked(record);
    list.push_back(std::move(entry));
  }
  return tool_ok(list);
}

std::string schema_argument(const Json& arguments, const store::ConnectionRecord& record) {
  return tool_string_argument(arguments, "schema").value_or(default_schema_for(record));
}

ToolReply list_schemas(db::DbProvider& provider, const store::ConnectionRecord& record, const Json&) {
  Json names = Json::array();
  for (const auto& schema : db::read_schemas(provider, record.database)) names.push_back(schema.name);
  Json reply = Json::object();
  reply["schemas"] = std::move(names);
  return tool_ok(reply);
}

ToolReply list_tables(db::DbProvider& provider, const store::ConnectionRecord& record, const Json& arguments) {
  const std::string schema = schema_argument(arguments, record);
  const std::vector<db::TableInfo> tables = db::read_tables(provider, schema);
  Json listed = Json::array();
  // Keeps the order the provider returned. Of 1200 tables the first 500 are listed, and the reply
  // says truncated with totalTables 1200.
  for (std::size_t i = 0; i < tables.size() && i < kMaxListedTables; ++i) {
    listed.push_back(Json{{"name", tables[i].name}, {"type", tables[i].table_type}});
  }
  Json reply = Json::object();
  reply["schema"] = schema;
  reply["tables"] = std::move(listed);
  if (tables.size() > kMaxListedTables) {
    reply["truncated"] = true;
    reply["totalTables"] = tables.size();
  }
  return tool_ok(reply);
}

// Drops the last described tables until the written reply fits.
void fit_schema_reply(Json& reply) {
  Json& tables = reply["tables"];
  std::size_t removed = 0;
  // The reply is written out again after each removal to measure it. One table stays however large
  // it is, so the reply keeps something to read.
  while (tool_reply_text(reply).size() > kMaxReplyBytes && tables.size() >= 2) {
    // The key is copied because it lives inside the entry that the erase destroys.
    const std::string last = std::prev(tables.end()).key();
    tables.erase(last);
    ++removed;
  }
  if (removed > 0) {
    reply["note"] = fmt::format("The reply was too large; {} tables were left out. Ask for fewer tables with \"tables\".",
                                removed);
  }
}

// Packs each column into one string, such as "id bigint PK NOT NULL", which takes far less of the
// reply's size limit than an object per column would.
Json table_overview(const db::TableStructure& structure) {
  Json columns = Json::array();
  for (const auto& column : structure.columns) {
    std::string text = column.name + " " + column.data_type;
    if (column.is_primary_key) text += " PK";
    if (!column.is_nullable) text += " NOT NULL";
    columns.push_back(std::move(text));
  }
  Json entry = Json::object();
  entry["columns"] = std::move(columns);
  if (!structure.foreign_keys.empty()) {
    Json keys = Json::array();
    for (const auto& key : structure.foreign_keys) {
      // A key reads like "(customer_id) -> public.customers(id)"; a key of several columns lists
      // them in order on both sides, so they pair up by position.
      keys.push_back(fmt::format("({}) -> {}.{}({})", fmt::join(key.columns, ", "), key.referenced_schema,
                                 key.referenced_table, fmt::join(key.referenced_columns, ", ")));
    }
    entry["foreignKeys"] = std::move(keys);
  }
  if (structure.comment && !core::is_blank(*structure.comment)) entry["comment"] = *structure.comment;
  return entry;
}

ToolReply describe_schema(McpToolHost& host, db::DbProvider& provider, const store::ConnectionRecord& record,
                          const Json& arguments) {
  const std::string schema = schema_argument(arguments, record);
  std::vector<std::string> requested;
  if (const Json* tables = core::find_member(arguments, "tables"); tables != nullptr && tables->is_array()) {
    for (const auto& item : *tables) {
      // Items that are not strings, and blank names, are skipped. If nothing is left, the call
      // goes on as if no tables had been named and describes the default selection.
      if (!item.is_string()) continue;
      const std::string_view name = core::trim_unicode_white_space(item.get_ref<const std::string&>());
      if (!name.empty()) requested.emplace_back(name);
    }
  }
  std::vector<std::string> names;
  for (const auto& table : db::read_tables(provider, schema)) names.push_back(table.name);
  // Sorted so that the default selection, the first names of this list, does not depend on the
  // order the provider returned.
  std::sort(names.begin(), names.end());

  std::vector<std::string> selected;
  std::vector<std::string> not_found;
  if (!requested.empty()) {
    for (const auto& wanted : requested) {
      // Case is ignored for the caller's convenience, but the database's own spelling is what goes
      // into selected, since the structures are read and looked up by exact name.
      const auto match = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return core::equals_ignoring_ascii_case(name, wanted);
      });
      if (match == names.end()) {
        not_found.push_back(wanted);
      } else if (selected.size() < kMaxRequestedTables) {
        selected.push_back(*match);
      }
    }
  } else {
    // The smaller of the two counts keeps the end inside the list: 7 tables are all taken, of 300
    // the first 40.
    selected.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), kDefaultDescribedTables)));
  }

  const db::NamedStructures structures = db::read_table_structures(provider, schema, selected);
  Json described = Json::object();
  for (const auto& name : selected) {
    // Found by name, so the order of the returned structures does not matter. A selected table
    // without a structure is left out, and one asked for twice ends up as a single entry.
    const auto found = std::find_if(structures.begin(), structures.end(), [&](const auto& entry) { return entry.first == name; });
    if (found != structures.end()) described[name] = table_overview(found->second);
  }
  Json reply = Json::object();
  reply["schema"] = schema;
  reply["tables"] = std::move(described);
  // Said only for the default selection: a caller who named tables knows that the rest is missing.
  // With 300 tables it reads "Showing 40 of 300 tables".
  if (requested.empty() && selected.size() < names.size()) {
    reply["note"] = fmt::format(
        "Showing {} of {} tables. Call list_tables for all names, then describe_schema with \"tables\" for the ones "
        "you need.",
        selected.size(), names.size());
  }
  if (!not_found.empty()) reply["notFound"] = not_found;
  // Masked before it is measured, as masking can change the length. Trimming comes last and may
  // replace the note set above with its own.
  pii_mask_json_with_session(host, record, reply);
  fit_schema_reply(reply);
  return tool_ok(reply);
}

ToolReply describe_table(McpToolHost& host, db::DbProvider& provider, const store::ConnectionRecord& record,
                         const Json& arguments, const std::string& table) {
  const std::string schema = schema_argument(arguments, record);
  Json reply = core::to_json_value(db::read_table_structure(provider, schema, table));
  // Set after the conversion, so these two names win over members of the same name. The table name
  // is passed on as the caller wrote it, without the matching that describe_schema does.
  reply["schema"] = schema;
  reply["table"] = table;
  pii_mask_json_with_session(host, record, reply);
  return tool_ok(reply);
}

using ConnectionWork = std::function<ToolReply(db::DbProvider&, const store::ConnectionRecord&)>;

// The common start of the tools that read a database: the connection
// argument, then (once the tool's own arguments were read) the live
// connection, then the work, all of whose reads share one session: under
// many clients, each hand-out is a wait in the pool's queue.
ToolReply with_shared_connection(McpToolHost& host, const store::ConnectionRecord& record, const ConnectionWork& work) {
  try {
    // Held in a local so that the connection stays in use until the work is done. The lookup is
    // inside the try, so a failure to connect becomes a tool error like a failed read.
    const db::SharedLiveConnection live = host.resolve_shared_connection(record.id);
    // The session helper takes a callback, so the reply is carried out through this variable.
    ToolReply reply;
    db::with_one_catalog_session(live->provider, [&](db::DbProvider& provider) { reply = work(provider, record); });
    return reply;
  } catch (const core::AppError& error) {
    return tool_error(tool_error_text(error));
  }
}

// The first three tools come before the shared lookup: list_connections needs no connection, and
// the other two resolve theirs themselves.
ToolReply dispatch_tool(McpToolHost& host, std::string_view name, const Json& arguments) {
  if (name == "list_connections") return list_connections(host);
  if (name == "get_business_memory") return business_memory_tool(host, arguments);
  if (name == "run_query") return run_query_tool(host, arguments);
  // An unknown name is refused before the connection argument is read, so the error speaks of the
  // name. A new catalog tool needs its name here and a branch of its own below; with the name
  // alone it would fall through and run as describe_table.
  const bool known = name == "list_schemas" || name == "list_tables" || name == "describe_schema" || name == "describe_table";
  if (!known) return tool_error(fmt::format("Unknown tool: {}", name));

  auto resolved = resolve_connection_argument(host, arguments);
  if (auto* message = std::get_if<std::string>(&resolved)) return tool_error(std::move(*message));
  const auto& record = std::get<store::ConnectionRecord>(resolved);
  if (name == "list_schemas") {
    return with_shared_connection(host, record,
                                  [&](auto& provider, const auto& r) { return list_schemas(provider, r, arguments); });
  }
  if (name == "list_tables") {
    return with_shared_connection(host, record,
                                  [&](auto& provider, const auto& r) { return list_tables(provider, r, arguments); });
  }
  if (name == "describe_schema") {
    return with_shared_connection(host, record, [&](auto& provider, const auto& r) {
      return describe_schema(host, provider, r, arguments);
    });
  }
  // Read before the connection is taken, so a call without a table costs no session.
  const std::optional<std::string> table = tool_string_argument(arguments, "table");
  if (!table) return tool_error("Missing \"table\".");
  return with_shared_connection(host, record, [&](auto& provider, const auto& r) {
    return describe_table(host, provider, r, arguments, *table);
  });
}

}  // namespace

// A read-only refusal is replaced by one fixed text. Other messages are kept but redacted, since a
// database error can quote connection details.
std::string tool_error_text(const core::AppError& error) {
  if (error.kind() == core::AppErrorKind::kReadOnly) return std::string(kReadOnlyToolText);
  return core::redact_secrets(error.display());
}

// The JSON library throws when a string is not valid UTF-8; the answer is then "{}". In the loops
// that trim a reply this counts as two bytes, so they stop cutting.
std::string tool_reply_text(const core::Json& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return "{}";
  }
}

bool connection_masked(const store::ConnectionRecord& record) { return record.privacy && record.privacy->mask_pii; }

// Does nothing for a connection without masking. It takes the session lock itself; run_statement
// has let go of its own guard by the time it calls.
void pii_mask_json_with_session(McpToolHost& host, const store::ConnectionRecord& record, core::Json& value) {
  if (!connection_masked(record)) return;
  const pii::PiiSessionGuard session = host.lock_pii_session();
  pii::mask_json_value(*session, value);
}

// A schema setting that is blank or "*" counts as not set, and " sales " is read as "sales". The
// engine then decides: MySQL and MariaDB use the database name and SQLite "main", whatever the
// setting says.
std::string default_schema_for(const store::ConnectionRecord& record) {
  std::optional<std::string> setting;
  if (record.schema) {
    const std::string_view trimmed = core::trim_unicode_white_space(*record.schema);
    if (!trimmed.empty() && trimmed != "*") setting = std::string(trimmed);
  }
  switch (record.db_type) {
    case db::DbType::kPostgresql:
      return setting.value_or("public");
    case db::DbType::kMysql:
    case db::DbType::kMariadb:
      return record.database;
    case db::DbType::kOracle:
      // Oracle stores unquoted names in upper case and a user's own schema bears the user's name,
      // so "scott" becomes "SCOTT".
      return setting.value_or(core::ascii_upper(record.username));
    case db::DbType::kSqlserver:
      return setting.value_or("dbo");
    case db::DbType::kSqlite:
      return "main";
  }
  return "public";
}

ToolReply call_mcp_tool(McpToolHost& host, std::string_view name, const core::Json& arguments) {
  const Json no_arguments = Json::object();
  // Binds to a named local when the arguments are no object, so the reference stays valid for the
  // whole call and the tools can look up members without checking again.
  const Json& given = arguments.is_object() ? arguments : no_arguments;
  try {
    // AppError is caught ahead of the general case so that a read-only refusal gets its fixed
    // text; other standard exceptions are only redacted.
    return dispatch_tool(host, name, given);
  } catch (const core::AppError& error) {
    return tool_error(tool_error_text(error));
  } catch (const std::exception& error) {
    return tool_error(core::redact_secrets(error.what()));
  }
}

}  // namespace quorvel::mcp
