/*
 * Builds the definitions of the tools a model may call: a name, a description for the model to
 * read and a JSON schema of the arguments, stored as text. Small helpers make the property
 * schemas, object_schema joins them into an arguments object and make_tool_definition serialises
 * it. Two public functions return the agent tools and the investigation tools as separate lists,
 * built anew on each call. Nothing here runs a tool or checks its arguments, so a limit that
 * stands only in a description is a request to the model and not something the schema enforces.
 */
#include "ai/tools/tool_catalogue.hpp"

#include <algorithm>
#include <utility>

#include "ai/tools/report_schemas.hpp"
#include "core/json.hpp"

namespace quorvel::ai {
namespace {

using core::Json;

// Property schemas: "type", then "description" when given, then "enum",
// "items" or the nested object's "properties" and "required".
Json typed_property(std::string_view type, std::string_view description) {
  Json property{{"type", std::string(type)}};
  // An empty description leaves the key out altogether, so string_property() is just
  // {"type":"string"}. Adding the description straight after "type" fixes its place before the
  // keys that the other helpers append.
  if (!description.empty()) property["description"] = std::string(description);
  return property;
}

Json string_property(std::string_view description = {}) { return typed_property("string", description); }
Json integer_property(std::string_view description = {}) { return typed_property("integer", description); }
Json boolean_property(std::string_view description = {}) { return typed_property("boolean", description); }

// For the values low, medium and high without a description the result is
// {"type":"string","enum":["low","medium","high"]}. The values are case-sensitive, as JSON Schema
// compares them exactly.
Json enum_property(const std::vector<std::string_view>& values, std::string_view description = {}) {
  Json property = string_property(description);
  property["enum"] = json_string_array(values);
  return property;
}

// `items` describes one element and applies to all of them. No helper sets a minimum or maximum
// length, so an empty array fits every array property built here.
Json array_property(Json items, std::string_view description = {}) {
  Json property = typed_property("array", description);
  property["items"] = std::move(items);
  return property;
}

// A nested object: its schema with the description placed after "type".
Json object_property(const Json& schema, std::string_view description = {}) {
  Json property = typed_property("object", description);
  for (const auto& [key, value] : schema.items()) {
    // "type" is already in place from typed_property; the other keys follow in the schema's own
    // order, "properties" and then "required" if object_schema wrote one.
    if (key != "type") property[key] = value;
  }
  return property;
}

// --- Agent tools ----------------------------------------------------------

AiToolDefinition db_discovery_tool() {
  return make_tool_definition(
      "db_discovery",
      "Live catalog/data discovery when ## Knowledge is pending/none or ## Schema is missing joins, codes, dates, or metric meaning. Read-only. op=search_schema|describe_table|get_relationships|get_sample_rows|get_distinct_values|get_column_stats. Optional reason (why this op). Progressive: search → describe/relationships → samples/stats. Do not scan the whole database. Skip when ## Knowledge is ready AND ## Schema already lists the needed tables, columns, and join neighbors.",
      object_schema({{"op", string_property()},
                     {"query", string_property()},
                     {"schema", string_property()},
                     {"table", string_property()},
                     {"column", string_property()},
                     {"limit", integer_property()},
                     {"reason", string_property()}},
                    {"op"}));
}

// Takes a phrase and not a table name, which sets it apart from describe_table: this one finds the
// table, that one needs schema and table already known.
AiToolDefinition schema_search_tool() {
  return make_tool_definition(
      "schema_search",
      "Find tables by meaning from the local index (description, aliases, 1-hop FK neighbors). Use the packet to pick the table and join. Skip only if ## Schema already lists that table and the join neighbor.",
      object_schema({{"query", string_property()}}, {"query"}));
}

// Has the same single `query` argument as schema_search, so the description alone tells the model
// which of the two to pick: this one is for a business concept that the schema section does not
// explain.
AiToolDefinition search_business_rules_tool() {
  return make_tool_definition(
      "search_business_rules",
      "Search saved business rules for domain mappings (e.g. sold → invoice table). Use when a concept is missing from ## Schema. Returns matching sections and table names.",
      object_schema({{"query", string_property()}}, {"query"}));
}

// Both parts of the table's name are required, so a table in the default schema still has to be
// given with its schema.
AiToolDefinition describe_table_tool() {
  return make_tool_definition(
      "describe_table",
      "Columns/PK/FK plus local-index meaning and 1-hop FK neighbors. Skip if ## Schema already lists that table and its join neighbor.",
      object_schema({{"schema", string_property()}, {"table", string_property()}}, {"schema", "table"}));
}

// `limit` is left optional and without a stated default, so the code that runs the tool has to
// choose a row count when the key is absent.
AiToolDefinition sample_rows_tool() {
  return make_tool_definition(
      "sample_rows",
      "Peek at real rows to understand data shape, verify assumptions, or gather INSERT literals. Use when user asks to search/explore data or before a write when the target row is unclear.",
      object_schema({{"schema", string_property()}, {"table", string_property()}, {"limit", integer_property()}},
                    {"schema", "table"}));
}

// The advice on one call per turn and on not retrying after a timeout is in the text for the
// model; the schema has no way to express it. The column is required here on top of schema and
// table, since the values of one column are the whole result.
AiToolDefinition distinct_values_tool() {
  return make_tool_definition(
      "distinct_values",
      "Distinct values of a column (enums/FK). Call at most once per turn. Short DB timeout; if it times out the app asks the user for codes — do not retry.",
      object_schema({{"schema", string_property()},
                     {"table", string_property()},
                     {"column", string_property()},
                     {"limit", integer_property()}},
                    {"schema", "table", "column"}));
}

// Four of the five properties are required: a search needs the exact column as well as the text to
// look for. The warning about SQL is there because the tool's name reads like a function, and a
// model could otherwise write it into a query as one.
AiToolDefinition search_rows_tool() {
  return make_tool_definition(
      "search_rows",
      "Partial-match lookup on a text column (names, free-text). Use when the user asks to find/search/locate a record or names a specific entity — never write search_rows(...) inside SQL.",
      object_schema({{"schema", string_property()},
                     {"table", string_property()},
                     {"column", string_property()},
                     {"query", string_property()},
                     {"limit", integer_property()}},
                    {"schema", "table", "column", "query"}));
}

// Takes no column: the description promises the minimum and maximum for the numeric and date
// columns of the whole table, so one call covers them all.
AiToolDefinition table_stats_tool() {
  return make_tool_definition(
      "table_stats", "Row count + min/max for numeric/date cols.",
      object_schema({{"schema", string_property()}, {"table", string_property()}}, {"schema", "table"}));
}

// Works from the index and not from the rows, as its description says, so what it returns is a
// lead to be checked with run_sql. `reason` is optional and does not change which table is
// explored.
AiToolDefinition explore_related_tool() {
  return make_tool_definition(
      "explore_related",
      "Read the enriched schema around one table as a map: what it records (its measures, dates, states and dimensions, with their meaning), each related table — how it joins, what it is and what it adds — the tables a hop further, and the analyses that map supports. Reads the index, not the data: use it to see what else this database knows around the question, then check any lead with run_sql.",
      object_schema({{"schema", string_property()}, {"table", string_property()}, {"reason", string_property()}},
                    {"schema", "table"}));
}

// Both optional arguments have a meaning when they are left out. Without `amount` the figure is a
// count, and without `where` it covers every row. For a monthly sales total the model would send
// the table, the summed column and a date condition on t.
AiToolDefinition inspect_figure_tool() {
  return make_tool_definition(
      "inspect_figure",
      "What could change a figure you just measured: on the measured table, over the same window, the codes its rows carry (split by rows and amount), the records other tables point at them with (row counts and summed amounts — returns, reversals, payments, detail), and how fresh the table is — each with its share of the figure. Found by keys and types, any database. Shares only point: confirm a material one with run_sql before reporting it.",
      object_schema(
          {{"schema", string_property()},
           {"table", string_property("The table the figure was measured on.")},
           {"amount", string_property("The numeric column the figure sums; omit for a count.")},
           {"where",
            string_property(
                "The figure's window and filters as a SQL condition over the table aliased t (t.created_at >= '2026-10-01'); omit for every row.")},
           {"reason", string_property()}},
          {"schema", "table"}));
}

// `analyze` is declared so that the model is told in its own description to leave it false. The
// schema still accepts true, since a boolean property allows both values; the rejection that the
// text speaks of belongs to the code that runs the tool.
AiToolDefinition explain_sql_tool() {
  return make_tool_definition(
      "explain_sql",
      "Plain EXPLAIN for a SELECT or WITH/CTE query (full statement including all CTEs; never ANALYZE — analyze=true is rejected).",
      object_schema({{"sql", string_property()},
                     {"analyze", boolean_property("Must be false or omitted; ANALYZE is not allowed from tools.")}},
                    {"sql"}));
}

// Three arguments, of which just `sql` is required. `requirementIds` uses the ids that
// finish_investigation later reports as covered, which is how a query is tied to the requirement
// it should prove. `population` makes the model state what it measures before the query runs, so
// that the statement can be compared with the SQL.
AiToolDefinition run_sql_tool() {
  return make_tool_definition(
      "run_sql",
      "Run one read-only SELECT/WITH/EXPLAIN/SHOW/DESCRIBE and return rows. Investigations: requirementIds = the pending outputs this SQL proves (different grains need separate calls); population = what it measures, checked against the SQL. Never INSERT/UPDATE/DELETE/DDL/GRANT or EXPLAIN ANALYZE. LIMIT only for top-K (after ORDER BY over the full set), samples or pages — never to shrink context. Aggregates run in SQL over the full set.",
      object_schema(
          {{"sql", string_property()},
           {"requirementIds", array_property(string_property(), "Pending GoalPlan ids this SQL is intended to prove")},
           {"population",
            object_property(
                object_schema(
                    {{"counts",
                      string_property("The records being measured, one phrase: invoices, appointments, products.")},
                     {"period", string_property("The time window, or empty when the question has none.")},
                     {"excludes",
                      array_property(
                          string_property(),
                          "Records deliberately left out: cancelled, inactive, test. Empty means every record of that kind is counted.")},
                     {"grain",
                      string_property("One row of the result is one what: invoice, branch, branch and month.")},
                     {"formula",
                      string_property(
                          "For a ratio, share, margin, per-unit or derived figure: what is divided by what (or combined how), and over which records and period each side runs — written before the SQL, e.g. 'food cost ÷ food sales, both paid orders of 2026 by month'. Empty for a plain count or sum.")}},
                    {}),
                "What this statement measures, before it runs.")}},
          {"sql"}));
}

// The first pair of braces is a null Json, which object_schema turns into an empty object; the
// second is an empty list, which leaves "required" out. The arguments schema is therefore
// {"type":"object","properties":{}}, the form of a tool called without arguments.
AiToolDefinition schema_pending_tool() {
  return make_tool_definition("schema_pending", "Pending Quorvel unpublished schema changes.", object_schema({}, {}));
}

// `widgets` is optional at the top, but a widget that is sent needs both its type and its title.
// The enum limits the type to eight kinds, so a new kind of widget has to be added here before a
// model can propose it.
AiToolDefinition propose_dashboard_tool() {
  return make_tool_definition(
      "propose_dashboard",
      "Propose a dashboard only when the user asked for a board. Widget titles from the queries you ran. Never after a one-off analysis, lookup, write, or DDL.",
      object_schema({{"name", string_property()},
                     {"description", string_property()},
                     {"widgets",
                      array_property(object_schema(
                          {{"type", enum_property({"kpi", "line", "bar", "area", "pie", "radar", "progress", "table"})},
                           {"title", string_property()}},
                          {"type", "title"}))}},
                    {"name"}));
}

// Two required lists are at work: the inner one applies to each step, the outer one to the call as
// a whole. The exact SQL travels in `sql_hint` as plain text, for a person to read and apply; the
// description forbids the model to claim that it ran.
AiToolDefinition propose_plan_tool() {
  return make_tool_definition(
      "propose_plan",
      "Design/Plan modes: optional structured step list for a proposed change. Each step needs detail (why), risk, and sql_hint (exact SQL). Never claim execution. Prefer ```sql``` fences when a simple proposal is enough.",
      object_schema(
          {{"title", string_property()},
           {"steps", array_property(object_schema({{"title", string_property()},
                                                   {"detail", string_property("Why this step is needed")},
                                                   {"risk", enum_property({"low", "medium", "high"})},
                                                   {"sql_hint", string_property("Exact SQL intended for this step")}},
                                                  {"title", "detail", "sql_hint"}))}},
          {"title", "steps"}));
}

// Needs no arguments, because it reports on the login of the current connection. Its answer tells
// the model whether the tools for users and roles below can lead anywhere on this connection.
AiToolDefinition security_context_tool() {
  return make_tool_definition("security_context", "Current DB login + whether this connection can manage users/roles.",
                              object_schema({}, {}));
}

// The description draws the line between database logins and an application's own table of users,
// since a request for "the users" may mean either.
AiToolDefinition list_principals_tool() {
  return make_tool_definition("list_principals",
                              "List database users and roles (login principals), not application table rows.",
                              object_schema({}, {}));
}

// `host` matters for MySQL, where an account is a name together with a host: the same name at %
// and at localhost are two accounts. It is optional, and the description names % as the value
// assumed without it.
AiToolDefinition principal_details_tool() {
  return make_tool_definition(
      "principal_details", "Details for one DB user/role: attributes, role membership, and grants.",
      object_schema({{"name", string_property()}, {"host", string_property("MySQL host; default %")}}, {"name"}));
}

// Covers creating, altering and dropping in one schema, so most properties apply to some actions
// and not to others, and just `action` and `name` are required. The allowed actions are listed in
// a description and not in an enum.
AiToolDefinition preview_principal_tool() {
  return make_tool_definition(
      "preview_principal",
      "Preview CREATE/ALTER/DROP USER|ROLE and GRANT/REVOKE SQL (does not apply). Return value is the SQL to put in ```sql```.",
      object_schema(
          {{"action", string_property("create | alter | drop")},
           {"name", string_property()},
           {"host", string_property("MySQL host; default %")},
           {"kind", string_property("user | role (for drop; create uses can_login)")},
           {"can_login", boolean_property()},
           {"password", string_property()},
           {"change_password", boolean_property()},
           {"member_of_roles", array_property(string_property())},
           {"grants", array_property(object_schema(
                          {{"object", string_property()}, {"privileges", array_property(string_property())}}, {}))},
           {"grants_to_revoke",
            array_property(object_schema(
                {{"object", string_property()}, {"privileges", array_property(string_property())}}, {}))}},
          {"action", "name"}));
}

// Returns a fixed set of figures, so it takes no arguments; the list_server tools below go into
// one area each.
AiToolDefinition server_overview_tool() {
  return make_tool_definition("server_overview",
                              "Server health KPIs: uptime, connections, QPS estimate, cache hit, data size.",
                              object_schema({}, {}));
}

// Both arguments are optional, so an empty object is a valid call and asks for the sessions
// without a filter.
AiToolDefinition list_server_sessions_tool() {
  return make_tool_definition("list_server_sessions", "Active DB sessions / process list. Optional search filter.",
                              object_schema({{"search", string_property()}, {"limit", integer_property()}}, {}));
}

// One definition serves both InnoDB and PostgreSQL, so the model does not have to know the engine;
// the code behind the tool has to tell them apart.
AiToolDefinition list_server_locks_tool() {
  return make_tool_definition("list_server_locks", "Current InnoDB / PostgreSQL locks and blockers.",
                              object_schema({{"limit", integer_property()}}, {}));
}

// Has the same two optional arguments as list_server_sessions. The name speaks of variables, but
// on PostgreSQL the source is pg_settings, as the description tells the model.
AiToolDefinition list_server_variables_tool() {
  return make_tool_definition("list_server_variables", "Global server variables / pg_settings. Optional search.",
                              object_schema({{"search", string_property()}, {"limit", integer_property()}}, {}));
}

// Offers a limit but no filter: the description promises the largest consumers, so a small limit
// still gives the entries that matter most.
AiToolDefinition list_server_storage_tool() {
  return make_tool_definition("list_server_storage", "Database/schema/table sizes (top consumers).",
                              object_schema({{"limit", integer_property()}}, {}));
}

// Differs from server_overview in depth: that one gives a few health figures, this one gives
// metrics in groups. Neither takes arguments.
AiToolDefinition list_server_metrics_tool() {
  return make_tool_definition("list_server_metrics",
                              "Grouped engine performance metrics (connections, buffer pool, I/O).",
                              object_schema({}, {}));
}

// --- Investigation tools --------------------------------------------------

AiToolDefinition finish_investigation_tool() {
  return make_tool_definition(
      "finish_investigation",
      "End the investigation when the evidence answers the pending requirements, or when nothing more is obtainable. The separate answer phase writes the reply — never write it yourself. Call it alone, or in the same round as the final run_sql you expect to answer the last pending requirement (covers may then be empty): it takes effect only if that query succeeds with rows.",
      object_schema(
          {{"covers",
            array_property(object_schema({{"requirementId", string_property()},
                                          {"observationKey", string_property()},
                                          {"status", enum_property({"satisfied", "partial"})}},
                                         {"requirementId", "observationKey", "status"}),
                           "Requirements the evidence satisfies, each with the progress key from the tool result.")},
           {"reason",
            string_property("Only when no data can answer: one short sentence for the user naming what is missing.")}},
          {"covers"}));
}

// Three keys are required, findings, answer_complete and next_action, so each call states what is
// known and what comes next even if nothing is open. The label works as the key of a finding:
// sending "Net sales" a second time replaces the first entry, so a corrected figure needs the same
// label again.
AiToolDefinition record_analysis_tool() {
  return make_tool_definition(
      "record_analysis",
      "Your working analysis — think before you answer. Call it beside other calls whenever results change what you know: what is established, what could still materially change the answer, what the reader should weigh, and whether the answer is complete. It never ends the investigation and is not the reply; the answer phase writes from it.",
      object_schema(
          {{"findings",
            array_property(
                object_schema(
                    {{"label", string_property("The figure in the business's words, in the user's language.")},
                     {"value", string_property("As the grid shows it, or a short reading (6.2% of gross).")},
                     {"basis", string_property("Which result, or how it was derived.")}},
                    {"label", "value"}),
                "What the evidence establishes so far. A finding with an earlier label replaces it.")},
           {"could_change",
            array_property(
                object_schema(
                    {{"what",
                      string_property(
                          R"~(The objective as the reader would name it, in the user's language, 2 to 6 words ("Concentración por cliente", "Hoy contra un jueves normal") — it is shown among the objectives.)~")},
                     {"why", string_property("What was seen that raises it.")},
                     {"next",
                      enum_property({"query", "inspect", "ask_user", "none"}, "none once checked and immaterial.")}},
                    {"what", "next"}),
                "What could still materially change the answer or how it reads, and how it is settled.")},
           {"considerations",
            array_property(
                string_property(),
                "Business considerations the reader should weigh, each backed by a result: a caveat, a driver, a risk.")},
           {"extra_context",
            array_property(
                object_schema(
                    {{"what", string_property()}, {"why", string_property("Why it helps this person decide.")}},
                    {"what"}),
                "What you bring beyond the question because it helps this person decide for this business — a split, the entities behind the figure by name, how it compares with the usual, something that stands out. Fetch each with run_sql. Empty when nothing adds value here, with why in reason.")},
           {"headline", string_property("The one thing the user most needs to know, as you would lead with it now.")},
           {"answer_complete",
            boolean_property(
                "True only when the asked figure is verified and nothing open could materially change it.")},
           {"next_action", enum_property({"query_more", "verify", "answer"})},
           {"reason", string_property()}},
          {"findings", "answer_complete", "next_action"}));
}

// The options are required along with the question, so the user gets something to choose from and
// not an open question alone. The range of 2 to 4 is stated in the text and not in the schema.
// `concept` names the word under which the answer is kept, and is optional because not every
// question defines one.
AiToolDefinition ask_user_tool() {
  return make_tool_definition(
      "ask_user",
      "Ask the user what you cannot settle from the schema, the data, or ## Business rules — which table records a concept, what a status or code means, which definition of a metric, an ambiguous period or entity. The turn waits for their reply, and the answer is saved to business memory.",
      object_schema(
          {{"question", string_property("One plain question in the user's language.")},
           {"options",
            array_property(
                string_property(),
                "2-4 concrete choices drawn from the schema or data (candidate tables, distinct values, definitions), the most likely first, in business words.")},
           {"concept",
            string_property(
                "The business word being decided, in the user's language (ventas, cliente activo). Saved to business memory with the answer.")}},
          {"question", "options"}));
}

// The enum repeats the five kinds that the description explains, so a kind added to one has to be
// added to the other. The limit of two facts per answer and the ban on inferred preferences are
// wording for the model. `fromUser` marks a fact as stated or inferred, and being optional it may
// be missing.
AiToolDefinition remember_business_fact_tool() {
  return make_tool_definition(
      "remember_business_fact",
      "Learn this business along the way: save what ## Business rules does not say yet — what the business does and who its customers are (kind profile), a goal the user mentions (goal), the user's own word for something (vocabulary), a rule the data proved, such as what a status code means or which table really records a fact (rule), or how the user asked to get answers from now on — currency, grouping, default period, table or chart, level of detail (preference; only when the user said it, never inferred). It never ends the investigation. At most twice per answer; never this question's figures, never a guess.",
      object_schema(
          {{"title", string_property("2-6 words naming the concept, in the user's language.")},
           {"fact",
            string_property(
                "One or two plain sentences in the user's language, naming schema.table(.column) when it applies.")},
           {"tables", array_property(string_property(), "schema.table keys the fact is about.")},
           {"kind", enum_property({"profile", "goal", "vocabulary", "rule", "preference"})},
           {"fromUser",
            boolean_property(
                "True only when the user said it in this conversation; false when you inferred it from the schema or data.")}},
          {"title", "fact"}));
}

// Just the table and the reason are required, so one call can settle the clock of a single column
// and leave currency and subtraction open for later. countOnly and allCount answer the same
// question in opposite ways, as do subtract and nothingSubtracts: one gives a predicate, the other
// names columns that need none.
AiToolDefinition settle_counting_rule_tool() {
  return make_tool_definition(
      "settle_counting_rule",
      "Settle once how a table is counted (the open lines of ## How to count): which rows count, which subtract, how currencies convert, which clock a timestamp without a zone was written on. Every later question counts it this way. Call it beside other calls; it never ends the investigation.",
      object_schema(
          {{"table", string_property("schema.table exactly as ## Schema lists it.")},
           {"countOnly", string_property("SQL predicate every count and sum must carry; empty when every row counts.")},
           {"allCount", array_property(string_property(), "Flag columns where every row counts.")},
           {"subtract", string_property("SQL predicate for rows whose amounts subtract; empty when none do.")},
           {"nothingSubtracts", array_property(string_property(), "Code columns where no value subtracts.")},
           {"currencyColumn", string_property("Column naming each row's currency.")},
           {"rateColumn", string_property("Column converting the amount into the user's currency.")},
           {"singleCurrency", boolean_property("Every amount is in one currency.")},
           {"clocks",
            array_property(
                object_schema(
                    {{"column", string_property("A timestamp column without a zone.")},
                     {"zone", string_property(
                                  "The clock it was written on: an IANA zone (America/Costa_Rica), UTC, or ±HH:MM.")}},
                    {"column", "zone"}),
                "Only from the user, a business rule, or rows whose recorded time you compared against a known instant; never guessed.")},
           {"reason", string_property("What settled it: the user, a business rule, the data.")},
           {"fromUser", boolean_property("True only when the user said it in this conversation.")}},
          {"table", "reason"}));
}

// Keeps a definition and not a result, which is why the SELECT must carry no period: a later
// question adds its own dates to the same amount, joins and filters. A query limited to one month
// would tie every later use to that month. Unlike settle_counting_rule, the reason is optional
// here, and the name and the SQL are what a call must have.
AiToolDefinition settle_metric_tool() {
  return make_tool_definition(
      "settle_metric",
      "Keep a business measure you just computed correctly (sales, cost, profit, customers served…) so every later question starts from the same definition: its name in the business's words and the complete SELECT that computes it over every row, with the amount, joins and filters you decided and no period. Call it beside other calls after the query returned rows; it never ends the investigation. The runtime refuses a definition its checks would hold back.",
      object_schema(
          {{"name",
            string_property(
                R"~(The measure in the user's language and the business's words ("ventas", "costo de comida").)~")},
           {"sql",
            string_property(
                "Complete SELECT computing the measure over every row: the amount column(s), joins and row filters the business uses, no date window, no GROUP BY.")},
           {"meaning",
            string_property(
                R"~(One line: what it includes and leaves out ("subtotal of paid orders, before tax and tips").)~")},
           {"asks", array_property(string_property(), "Other words the business uses for it.")},
           {"reason", string_property("What settled it: the user, a business rule, the data.")},
           {"fromUser", boolean_property("True only when the user defined it in this conversation.")}},
          {"name", "sql"}));
}

}  // namespace

// The list keeps the order written here. A new tool needs its own function above and an entry in
// this list; without the entry it is never offered. Names have to be unique within the list,
// because find_tool_definition stops at the first match.
std::vector<AiToolDefinition> agent_tool_definitions() {
  return {
      db_discovery_tool(),         schema_search_tool(),     search_business_rules_tool(), describe_table_tool(),
      sample_rows_tool(),          distinct_values_tool(),   search_rows_tool(),           table_stats_tool(),
      explore_related_tool(),      inspect_figure_tool(),    explain_sql_tool(),           run_sql_tool(),
      schema_pending_tool(),       propose_dashboard_tool(), propose_plan_tool(),          security_context_tool(),
      list_principals_tool(),      principal_details_tool(), preview_principal_tool(),     server_overview_tool(),
      list_server_sessions_tool(), list_server_locks_tool(), list_server_variables_tool(), list_server_storage_tool(),
      list_server_metrics_tool()};
}

// Kept apart from the agent tools so that a caller can offer these six just while an investigation
// runs, or add them to the others. The first one asks to end the investigation; the descriptions
// of the remaining ones either say that they do not end it or, for ask_user, that the turn waits
// for a reply.
std::vector<AiToolDefinition> investigation_tool_definitions() {
  return {finish_investigation_tool(),   record_analysis_tool(),      ask_user_tool(),
          remember_business_fact_tool(), settle_counting_rule_tool(), settle_metric_tool()};
}

Json object_schema(Json properties, const std::vector<std::string_view>& required) {
  Json schema{{"type", "object"}};
  // A null Json is what an empty pair of braces gives at the call, and without this step
  // "properties" would be written as null instead of {}.
  schema["properties"] = properties.is_null() ? Json::object() : std::move(properties);
  // An empty list leaves the key out instead of writing []. The names are not compared with the
  // properties, so a misspelt one would ask the model for an argument that is not described.
  if (!required.empty()) schema["required"] = json_string_array(required);
  return schema;
}

// Copies the name and the description and turns the schema into text, so the result holds no views
// into its arguments. dump() throws on text that is not valid UTF-8, and some property
// descriptions hold characters outside ASCII, so the source has to be kept in UTF-8.
AiToolDefinition make_tool_definition(std::string_view name, std::string_view description, const Json& parameters) {
  return AiToolDefinition{.name = std::string(name),
                          .description = std::string(description),
                          .parameters = core::RawJson{parameters.dump()}};
}

// Compares names exactly, case included, and returns a copy, which stays valid after the list is
// gone. An unknown name gives an empty result and not an error, so the caller has to test it
// before use.
std::optional<AiToolDefinition> find_tool_definition(const std::vector<AiToolDefinition>& definitions,
                                                     std::string_view name) {
  const auto found = std::find_if(definitions.begin(), definitions.end(),
                                  [&](const AiToolDefinition& definition) { return definition.name == name; });
  if (found == definitions.end()) return std::nullopt;
  return *found;
}

// Matches whole entries and not parts of them: "run" is not found in a list that holds "run_sql".
// An empty list gives false.
bool string_list_contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace quorvel::ai
