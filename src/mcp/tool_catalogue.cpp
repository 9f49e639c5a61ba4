/*
 * Builds the JSON catalogue that describes the MCP tools to a client: names, texts, input schemas
 * and behaviour hints. Small helpers make the pieces, from a single property up to a whole tool
 * entry, and mcp_tool_definitions appends the entries to an array in a fixed order. Argument sets
 * grow by copying a smaller set and adding to it, so the shared connection argument reads the same
 * wherever it appears. No tool runs here and no state is kept; names and limits are only
 * announced, so the code that carries out the calls has to agree with them.
 */
#include <string_view>
#include <vector>

#include "ai/tools/report_schemas.hpp"
#include "mcp/tools.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

Json property(std::string_view type, std::string_view description) {
  Json schema = Json::object();
  schema["type"] = type;
  schema["description"] = description;
  return schema;
}

Json connection_property() { return property("string", "Name (or id) of a connection from list_connections."); }
Json schema_property() {
  return property("string", "Schema name. Optional: the connection's default schema is used when omitted.");
}

// Takes the properties by value, so a caller can pass a set and still extend its own copy for a
// later tool. The names in `required` must match keys of `properties`; nothing here checks that.
// An empty list means that no argument is mandatory.
Json input_schema(Json properties, const std::vector<std::string_view>& required) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = ai::json_string_array(required);
  // Declares unlisted argument names invalid, so a new argument has to be added to the properties
  // before a validating client will send it.
  schema["additionalProperties"] = false;
  return schema;
}

Json tool_definition(std::string_view name, std::string_view title, std::string_view description, Json schema) {
  Json tool = Json::object();
  tool["name"] = name;
  tool["title"] = title;
  tool["description"] = description;
  tool["inputSchema"] = std::move(schema);
  // The hints are the same for every entry, so a tool that changes data could not use this helper
  // as it stands.
  Json annotations = Json::object();
  annotations["title"] = title;
  annotations["readOnlyHint"] = true;
  annotations["destructiveHint"] = false;
  annotations["idempotentHint"] = true;
  annotations["openWorldHint"] = false;
  tool["annotations"] = std::move(annotations);
  return tool;
}

}  // namespace

core::Json mcp_tool_definitions() {
  Json tools = Json::array();
  tools.push_back(tool_definition(
      "list_connections", "List database connections",
      "Lists the databases the user shared with assistants through Quorvel: name, engine and database. Start here.",
      input_schema(Json::object(), {})));

  Json connection_only = Json::object();
  connection_only["connection"] = connection_property();
  tools.push_back(tool_definition("list_schemas", "List schemas",
                                  "Lists the schemas of a connection (databases, for MySQL and MariaDB).",
                                  input_schema(connection_only, {"connection"})));

  // A copy, so adding the schema leaves connection_only as it was for the tools further down.
  Json with_schema = connection_only;
  with_schema["schema"] = schema_property();
  tools.push_back(tool_definition("list_tables", "List tables", "Lists the tables and views of a schema.",
                                  input_schema(with_schema, {"connection"})));

  Json overview = with_schema;
  Json tables = Json::object();
  tables["type"] = "array";
  tables["items"] = Json{{"type", "string"}};
  tables["description"] = "Table names to describe. Optional.";
  overview["tables"] = std::move(tables);
  tools.push_back(tool_definition(
      "describe_schema", "Overview of a schema",
      "Columns, primary keys and foreign keys of many tables in one call: the fastest way to learn how the data fits "
      "together. Pass \"tables\" to expand specific ones; otherwise the first 40 tables are described. Prefer this "
      "over calling describe_table repeatedly.",
      input_schema(overview, {"connection"})));

  // Starts again from the connection alone because here the table is mandatory too, while the
  // schema stays optional.
  Json table = connection_only;
  table["table"] = property("string", "Table name.");
  table["schema"] = schema_property();
  tools.push_back(tool_definition(
      "describe_table", "Describe a table",
      "Columns with types, primary and foreign keys, indexes and comment of a table. Read this before writing a query.",
      input_schema(table, {"connection", "table"})));

  Json memory = connection_only;
  memory["query"] = property("string", "Optional words to filter the notes by.");
  tools.push_back(tool_definition(
      "get_business_memory", "Read the business memory",
      "What the user taught Quorvel about this business: definitions such as what counts as a sale or an active "
      "customer, and rules about tables. Read it before answering business questions; follow it over your own "
      "assumptions.",
      input_schema(memory, {"connection"})));

  Json query = connection_only;
  query["sql"] = property("string", "A single read-only SQL statement.");
  Json max_rows = Json::object();
  max_rows["type"] = "integer";
  // These bounds and the default of 200 are repeated in the texts below, so change them together.
  // The default is stated in words and not as a schema keyword.
  max_rows["minimum"] = 1;
  max_rows["maximum"] = 1000;
  max_rows["description"] = "Row limit, 200 by default.";
  query["max_rows"] = std::move(max_rows);
  tools.push_back(tool_definition(
      "run_query", "Run a read-only query",
      "Runs one read-only SQL statement (SELECT, WITH, SHOW, EXPLAIN…) and returns columns and rows. It can never "
      "change data. At most 200 rows by default (1000 max): aggregate in SQL instead of fetching raw rows.",
      input_schema(query, {"connection", "sql"})));
  return tools;
}

}  // namespace quorvel::mcp
