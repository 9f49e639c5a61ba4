/*
 * Answers the tools that run a query and read the business notes. A statement is checked as text
 * first, then run_statement puts real values in place of tokens, runs it on the host's pool under
 * two time limits, lets the PII session learn the result's values, and builds, masks and trims the
 * reply. Both tools resolve the connection argument first and mask the reply before it leaves. The
 * PII session is shared through the host, so it is locked for short spans and is free while the
 * database works.
 */
#include <fmt/format.h>

#include <chrono>

#include "ai/masking/unmask.hpp"
#include "core/pooled_task.hpp"
#include "core/runtime.hpp"
#include "core/unicode_text.hpp"
#include "db/model/statement_run.hpp"
#include "db/sql/engine_reading.hpp"
#include "mcp/read_only_run.hpp"
#include "mcp/tool_support.hpp"
#include "pii/pii_session.hpp"

namespace quorvel::mcp {
namespace {

using core::Json;

constexpr std::size_t kMaxStatementChars = 20'000;
constexpr std::size_t kDefaultRows = 200;
constexpr std::int64_t kMaxRows = 1000;
constexpr std::size_t kMaxNotesChars = 20'000;

// Counts UTF-8 characters by skipping continuation bytes: "é" is two bytes but counts as one, so
// the limits above are in characters and not in bytes.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += core::is_utf8_continuation(byte) ? 0 : 1;
  return count;
}

// Brings "max_rows" into 1 to 1000: 0 becomes 1 and 5000 becomes 1000. A negative number, a
// fraction or a string such as "50" is taken as not given and means 200.
std::size_t row_limit(const Json& arguments) {
  const Json* value = core::find_member(arguments, "max_rows");
  if (value == nullptr || !value->is_number_integer()) return kDefaultRows;
  // The JSON library calls unsigned numbers integers too. They are handled apart because one above
  // the int64 range would turn negative in the signed read below and get the default in place of
  // the maximum.
  if (value->is_number_unsigned()) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(value->get<std::uint64_t>(), 1, kMaxRows));
  }
  const std::int64_t given = value->get<std::int64_t>();
  if (given < 0) return kDefaultRows;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(given, 1, kMaxRows));
}

// Cuts a quarter of the rows at a time until the written reply fits.
void fit_query_reply(Json& reply) {
  Json& rows = reply["rows"];
  bool cut = false;
  // Each pass writes the whole reply again to measure it: 100 rows become 75, then 56, then 42.
  // With two rows the cut leaves one, and a single row is kept however large it is.
  while (tool_reply_text(reply).size() > kMaxReplyBytes && rows.size() >= 2) {
    const std::size_t keep = rows.size() * 3 / 4;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end());
    cut = true;
  }
  if (!cut) return;
  // The count was set for the full result, so it has to follow the cut; the note below likewise
  // replaces one that run_statement may have set.
  reply["rowCount"] = rows.size();
  reply["truncated"] = true;
  reply["note"] = "The reply was too large; rows were cut. Select fewer columns or aggregate in SQL.";
}

// Runs the statement on the host's statement pool under the statement
// time-out; none when the run has not ended by the abandon limit (a driver
// that ignored the cancel). The abandoned run is cancelled again and ends on
// its own, holding what it uses.
std::optional<db::QueryResult> run_within_limits(McpToolHost& host, db::SharedLiveConnection live, std::string sql,
                                                 std::size_t limit) {
  const McpQueryLimits& limits = host.query_limits();
  const core::CancelToken cancel;
  const auto statement_deadline = host.runtime().cancel_after(cancel, limits.statement_timeout);
  // The task owns its connection handle and SQL text and has its own copy of the token, because
  // after an abandoned wait it may still run when this function's locals are gone.
  auto run = core::start_pooled_task(
      host.statement_pool(),
      [cancel, live = std::move(live), sql = std::move(sql), limit] {
        return run_read_only_statement(*live, sql, limit, cancel);
      },
      [](std::string_view what) { return core::AppError::query(std::string(what)); });
  // The statement time-out only asks the run to stop; this limit ends the wait itself. It has to
  // be the longer of the two, or a run would be given up before its cancel had a chance. Time the
  // task spends queued in the pool counts as well.
  if (!run.wait_for(limits.abandon_after)) {
    cancel.cancel();
    return std::nullopt;
  }
  return run.get();
}

// Expects text that run_query_tool has checked. run_read_only_statement checks it again after the
// tokens were replaced, so the guard also sees the statement in the form that is sent.
ToolReply run_statement(McpToolHost& host, const store::ConnectionRecord& record, std::string sql, std::size_t limit) {
  const bool masked = connection_masked(record);
  if (masked) {
    // The guard lives in this block alone, so the lock is released before the query starts and a
    // slow statement does not hold up other calls that mask.
    const pii::PiiSessionGuard session = host.lock_pii_session();
    pii::pii_configure_connection(*session, record.id, record.privacy);
    sql = ai::unmask_text_json(*session, sql, false, db::engine_dialect(db::engine_kind_of_type(record.db_type)));
  }
  // Shared by the abandoned and the cancelled run. The cast drops fractions: a limit of 1500 ms is
  // reported as 1 second.
  const std::string took_too_long =
      fmt::format("The query took longer than {} seconds and was stopped.",
                  std::chrono::duration_cast<std::chrono::seconds>(host.query_limits().statement_timeout).count());
  db::QueryResult result;
  try {
    std::optional<db::QueryResult> finished =
        run_within_limits(host, host.resolve_shared_connection(record.id), std::move(sql), limit);
    if (!finished) {
      // The run still holds its session; later calls must not wait for it.
      host.forget_connection(record.id);
      return tool_error(took_too_long);
    }
    result = std::move(*finished);
  } catch (const core::AppError& error) {
    // The server's own limit stops a run by its cancel; the connection's
    // time-out, when shorter, by the driver's deadline.
    if (error.timed_out()) {
      return tool_error(fmt::format("The query took longer than the connection's time-out of {} seconds and was stopped.",
                                    db::effective_timeout_secs(record.timeout_secs)));
    }
    if (error.cancelled()) return tool_error(took_too_long);
    return tool_error(tool_error_text(error));
  }
  if (masked) {
    // The session was unlocked during the run and another call may have used it, so it is
    // configured again. The values must be tracked before the reply is masked below, as masking
    // works from this same session.
    const pii::PiiSessionGuard session = host.lock_pii_session();
    pii::pii_configure_connection(*session, record.id, record.privacy);
    pii::pii_track_result_values(*session, record.id, result.columns, result.rows);
  }
  Json rows = Json::array();
  for (const auto& row : result.rows) {
    Json cells = Json::array();
    // A cell holds JSON text, so it is parsed to keep its type: the text 42 goes out as a number
    // and not as the string "42".
    for (const auto& cell : row) cells.push_back(core::parse_json(cell.text));
    rows.push_back(std::move(cells));
  }
  Json reply = Json::object();
  reply["columns"] = result.columns;
  reply["rows"] = std::move(rows);
  reply["rowCount"] = result.rows.size();
  if (result.truncated) {
    reply["truncated"] = true;
    reply["note"] = "More rows exist than were returned. Narrow the query, or aggregate in SQL.";
  }
  if (result.rows_affected) reply["rowsAffected"] = *result.rows_affected;
  // Masking comes before the size check because tokens and values differ in length; the size
  // measured must be that of the text that is sent.
  pii_mask_json_with_session(host, record, reply);
  fit_query_reply(reply);
  return tool_ok(reply);
}

// Splits the "query" argument at Unicode white space and lower-cases the parts: "Active  Customer"
// gives "active" and "customer". An empty list means no filter to the caller.
std::vector<std::string> filter_words(const Json& arguments) {
  std::vector<std::string> words;
  const std::optional<std::string> query = tool_string_argument(arguments, "query");
  if (!query) return words;
  std::size_t pos = 0;
  while (pos < query->size()) {
    const std::size_t space = core::white_space_length_at(*query, pos);
    if (space > 0) {
      pos += space;
      continue;
    }
    std::size_t end = pos;
    while (end < query->size() && core::white_space_length_at(*query, end) == 0) ++end;
    words.push_back(core::unicode_lower(std::string_view(*query).substr(pos, end - pos)));
    pos = end;
  }
  return words;
}

// One matching word is enough, and it may sit inside a longer one: "sale" finds "Wholesale". The
// words must already be lower-case, as filter_words returns them. An empty list matches nothing,
// so callers test for that first.
bool mentions_any(std::string_view text, const std::vector<std::string>& words) {
  const std::string lower = core::unicode_lower(text);
  for (const auto& word : words) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// The sections of `text` ("## " lines start one) that mention a word.
std::string filtered_notes(std::string_view text, const std::vector<std::string>& words) {
  std::vector<std::string> sections;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // The first line opens a section even when it is no heading. That keeps the text before the
    // first "## " as a section of its own and makes sections.back() valid below.
    if (sections.empty() || line.starts_with("## ")) sections.emplace_back();
    sections.back().append(line).push_back('\n');
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  std::string notes;
  for (const auto& section : sections) {
    if (!mentions_any(section, words)) continue;
    // A section already ends in a line break, so one more puts a blank line between two of them.
    if (!notes.empty()) notes.push_back('\n');
    notes += section;
  }
  return notes;
}

}  // namespace

// Each failed check ends the call with its own message before run_statement is reached, so a
// refused statement takes no connection and no place in the pool.
ToolReply run_query_tool(McpToolHost& host, const core::Json& arguments) {
  auto resolved = resolve_connection_argument(host, arguments);
  if (auto* message = std::get_if<std::string>(&resolved)) return tool_error(std::move(*message));
  const auto& record = std::get<store::ConnectionRecord>(resolved);
  const std::optional<std::string> sql = tool_string_argument(arguments, "sql");
  if (!sql) return tool_error("Missing \"sql\".");
  if (character_count(*sql) > kMaxStatementChars) {
    return tool_error(fmt::format("The statement is longer than {} characters.", kMaxStatementChars));
  }
  // A write among several statements is refused as a write.
  const db::EngineKind engine = db::engine_kind_of_type(record.db_type);
  try {
    refuse_writes(*sql, engine);
  } catch (const core::AppError& error) {
    return tool_error(tool_error_text(error));
  }
  if (holds_several_statements(*sql, engine)) return tool_error(std::string(kOneStatementToolText));
  return run_statement(host, record, *sql, row_limit(arguments));
}

ToolReply business_memory_tool(McpToolHost& host, const core::Json& arguments) {
  auto resolved = resolve_connection_argument(host, arguments);
  if (auto* message = std::get_if<std::string>(&resolved)) return tool_error(std::move(*message));
  const auto& record = std::get<store::ConnectionRecord>(resolved);
  schema_index::BusinessRulesStore rules;
  try {
    rules = host.load_connection_business_rules(record.id);
  } catch (const core::AppError& error) {
    return tool_error(tool_error_text(error));
  }
  const std::vector<std::string> words = filter_words(arguments);
  std::string notes = words.empty() ? rules.text : filtered_notes(rules.text, words);
  Json suggestions = Json::array();
  for (const auto& suggestion : rules.suggestions) {
    // The space between title and body keeps a word from matching across the two; the words
    // themselves hold no white space.
    if (!words.empty() && !mentions_any(suggestion.title + " " + suggestion.body, words)) continue;
    Json entry = Json::object();
    entry["title"] = suggestion.title;
    entry["note"] = suggestion.body;
    entry["tables"] = suggestion.tables;
    suggestions.push_back(std::move(entry));
  }
  // Decided after filtering, so a query that matches nothing is reported as empty just like a
  // connection without notes.
  const bool empty = core::is_blank(notes) && suggestions.empty();
  if (character_count(notes) > kMaxNotesChars) {
    // Cuts by characters, so no UTF-8 sequence is split. The marker comes on top of the limit.
    notes = std::string(core::first_characters(notes, kMaxNotesChars)) + "\n…[cut: ask with a query to see the rest]";
  }
  Json reply = Json::object();
  reply["notes"] = empty ? std::string() : notes;
  reply["unverifiedSuggestions"] = std::move(suggestions);
  reply["about"] = "notes were written or approved by the user; unverifiedSuggestions were only inferred by Quorvel's agent";
  if (empty) reply["empty"] = true;
  pii_mask_json_with_session(host, record, reply);
  return tool_ok(reply);
}

}  // namespace quorvel::mcp
