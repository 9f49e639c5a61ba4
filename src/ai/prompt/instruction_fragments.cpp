/*
 * Holds reusable instruction texts and assembles them, together with request data, into pieces of
 * a prompt. The follow-up text and the thought-language line are returned as new strings, while
 * the section builders append to a prompt owned by the caller. Request texts are trimmed first,
 * and a blank one leaves no heading behind. Appended sections start and end with a line feed, so
 * they can follow one another without extra separators. Nothing is kept between calls; the only
 * shared data are constant texts.
 */
#include "ai/prompt/instruction_fragments.hpp"

#include <fmt/format.h>

#include <optional>

#include "ai/chat/chat_request.hpp"
#include "ai/prompt/engine_notes.hpp"
#include "ai/prompt/ui_language.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::ai {

// The extern declarations in the included header give this constant and the four after it external
// linkage. Without that include, constexpr would make them local to this file and other users
// would fail to link. Only )~" ends these literals, so quotes and parentheses can be written
// freely inside. The text is passed to the formatter as an argument, not as a template, so braces
// added here would stay plain text.
constexpr std::string_view kPromptInsertRules =
    R"~(INSERT of a NEW row the user asked to create: be proactive. After describe_table (in a write turn it brings the table's newest rows and code counts), emit the INSERT immediately. Each value the user did not give comes from those real rows (the value most rows use, same spelling and case; a new unique code follows the length and prefix the existing codes show; dates = today from ## User calendar when present, else NOW()). Optional columns (nullable or with a default) you have no evidence for: leave them out of the column list so the database default applies. Name the values taken from the data in one short sentence so the user can edit the preview. Only :::ask when: (1) UPDATE/DELETE matches 2+ existing rows, (2) credentials the user must supply (password/email they did not give), (3) a NOT NULL column with no default AND no reasonable inference from the request. Never ask for optional columns (nullable or with a default per describe_table) when the user already said what to create. If they say generate it / tú decide / usa defaults / hazlo tú — emit SQL now, no more questions. Generate new unique codes from the request. Never invent existing coded status/type literals — use ## Business rules or distinct_values. Never invent emails, passwords, or which existing row to update.)~";

// The order matters: tools come first, then one question built from what they found, and SQL only
// once the names are known. That keeps the model from asking for a table that a search could have
// found.
constexpr std::string_view kPromptMissingConceptRules =
    R"~(Missing concept (a metric/entity not in the listed columns): call schema_search / search_business_rules / describe_table first — never :::ask for a table name before those tools. If still absent after tools, do NOT refuse, do NOT keep thinking, and do NOT invent SQL. If Schema+tools list 2+ plausible tables, emit ONE :::ask table with those tables as option bullets. If the user's word is not a table name in this catalog (plural, another language, or a close stem), emit ONE :::ask table with the closest catalog tables as option bullets — never invent a name and sit in thoughts. Otherwise emit ONE short :::ask (question only) in the user's language, grounded in what you found (which table/column, how they store it) — then wait. Never invent names. Never use a canned template. Do not ask for dates, tenant row names, or values the user already gave. Never quote those rules in thought summaries.)~";

// Formatting belongs in prose because FORMAT() and TO_CHAR() return text, and text sorts by
// character: '10' comes before '9'. Keeping the column numeric preserves sorting and further
// arithmetic on the result.
constexpr std::string_view kPromptNumberFormatRules =
    R"~(User-facing numbers: pretty-print money/amount columns (precio, monto, total, cost, amount, saldo, tax, discount, …) with thousands separators and 2 decimals in the UI language (es: 1.234.567,89 — en: 1,234,567.89). Counts and large integers: grouping, no extra fraction digits. Do NOT wrap SELECT in FORMAT()/TO_CHAR() — keep numeric types; format only in prose and markdown tables.)~";

// The word after :::ask is read by the app, so the tag words here must match what it accepts. The
// sample block in the middle shows the whole shape: tag line, question, one bullet per option,
// closing fence. Row and new value are asked in separate turns, and the suggested values come from
// the picked row, as in 1.8 leading to 1.9 or 2.0.
constexpr std::string_view kPromptAskRules =
    R"~(Declare what you need on the :::ask tag line: :::ask choice (pick one of the listed rows/options), :::ask value (one free-form value), :::ask table or :::ask column (only after tools could not decide), :::ask invite (a courtesy follow-up — normally omit it). The app reads that word, never your phrasing. Then a newline — never the question on the tag line (the UI hides the fence).
:::ask is ONLY when you cannot continue without a user value. The UI then shows option buttons and/or a text input.
Never :::ask for a courtesy / proactive follow-up after you already answered ("want to know more?", "shall I also look at X?", next investigation cuts). Do not add those invitations unless the user asked what to do next. Do not always end with a question; if the request is answered, stop.
When you must :::ask: state briefly what you already know from tools/Schema, then ask for the ONE missing decision that unblocks the pending GoalPlan requirement. Never a generic "what do you want?" / "qué aclaramos?" — name the ambiguity (which metric definition, which entity match, which table records the asked fact).
Do not combine which-row and the new value in the same question.
First: which row (:::ask choice, one option per tool row with its key and current value). After the user picks: the new value (:::ask value), with 2–3 suggested next values from THAT row when the current one is a dotted number (1.8 → 1.9, 2.0).
Discrete choices (2+ rows, tables, codes, versions, metric/ranking A vs B): emit ONE :::ask choice with option bullets — UI turns this into buttons + optional free text. Never numbered prose questions. Never guess.
Never :::ask to pick among rows of a completed SELECT/report/analysis — the UI already shows that grid.
:::ask choice
¿Cuál fila?
- FE (id 1, 4.98)
- SFP (id 2, 1.8)
:::
Free-form missing value (email, password, amount with no range): :::ask value with the question only — no fake options. One ask per turn. No mutation SQL in the same message as :::ask.)~";

// The closing line feed is part of the text: tool_followup_prompt appends its own rules directly
// after it, and without it the two would run together on one line. The warning about grain guards
// against join fan-out: an invoice of 100 joined to its three lines appears three times, so SUM
// over the invoice amount gives 300.
constexpr std::string_view kPromptInvestigationFollowup =
    R"~(Tool-followup for an active read-only investigation: use ## Schema + ## Learned (if present) + tool results. No invented columns, names, or rows.
When a next tool is needed, call it without user-facing prose. When the available evidence satisfies the pending requirements, emit only a ```coverage``` control fence so the runtime can start the final answer phase. Validate before that fence: a conclusion that answers the question must follow from the retrieved numbers. If it does not and the missing evidence is obtainable, run_sql for it. If the question is a judgment over entities, a sort of one column does not suffice when a related obtainable measure at the same grain would change who qualifies. Related measures that move together are tracking, not a mismatch — evaluate their relationship from the same grain when those columns are already in the result. Do not invent an unsupported story.
Do not write the final briefing in this tool round, do not repeat the grid, and do not narrate the investigation; the separate answer phase interprets the evidence for the user. If run_sql returned a listing SAMPLE (total=N shown=K / sample_only), never derive AVG/SUM/totals from those K rows — run a separate aggregate SELECT over the same filter so the database computes on the full set. If the question is already answered and no tool is needed, stop calling tools and emit only the coverage control fence.
LIMIT is allowed only for an explicit top-K, sampling, or pagination. Do not add LIMIT merely to shrink model context. If coverage=complete, fetch the full matching set (the UI paginates). If coverage=top_k, ORDER BY the measure over the full universe then LIMIT K. If coverage=aggregate, compute the metric in SQL over the full set — never rank or average a preview of rows.
A syntactically valid aggregate is not automatically the asked business fact. Before treating an aggregate as the answer, name internally the source table.column, the aggregation, the eligible population, and whether a join could multiply the measure grain. Never aggregate a parent-level metric after a one-to-many join unless the parent grain is preserved or the parent metric was pre-aggregated; do not use SUM(DISTINCT …) as a generic fix; after 1:N, COUNT of parent entities needs COUNT(DISTINCT parent_key). Metrics at different grains need independent aggregation then combine. Investigate those slots only when they are unresolved and would change the result — do not tour the catalog and do not apply a universal eligibility filter copied from another database. Business memory is a hypothesis: confirmed user rules outrank inference; current database evidence outranks memory when they conflict.
)~";

namespace {

// Slots: the insert rules, the missing-concept rules, the partial-match
// operator, the table rule, the number rules.
constexpr std::string_view kToolFollowupRules =
    R"~(If the tool packet already names the FK path, do not repeat schema_search. If ## Knowledge was pending, prefer db_discovery get_relationships over guessing joins. If it lists definition columns and codes/rules are still missing, distinct_values or db_discovery get_distinct_values once then aggregate — do not COUNT every row as the asked fact.
Call propose_dashboard only if they asked for a dashboard/board (name + 3–8 widget titles from the queries you ran). Never after a one-off analysis. Skip lookups, a single-entity count, writes, and DDL.
If the user asked to INSERT/UPDATE/DELETE: {} If 2+ existing rows match for UPDATE/DELETE, emit ONE :::ask and STOP. Otherwise summarize target rows, then emit the mutation ```sql``` (real literals, precise WHERE with ids, optional INSERT fields defaulted). Never omit WHERE unless they asked to affect ALL rows. Never claim success.
If the user asked for DDL: emit executable CREATE/ALTER/INDEX/DROP ```sql``` matching existing conventions. Never claim applied.
Path-only (camino/joins, no listing): prose FK chain — no ```sql```.
Writes: summarize what you verified with read tools, then ```sql``` (UI previews; user confirms; never claim success).
Do not :::ask to pick among rows already returned for a list/report/analysis — the UI shows the grid. :::ask only for UPDATE/DELETE target ambiguity, missing concept (tables), codes, or query-shape (metric/ranking). Never :::ask for "want to know more?" / next cuts after you already answered, and do not add a next-cut invitation unless they asked what to do next.
{}
Coded values: ## Business rules first; else distinct_values or :::ask with those codes — never invent.
search_rows results: use id/exact name; multiple matches → :::ask (one option per row); zero → say so; partial {}.
JOINs: real FK paths; fix bad joins. Missing column (error or not in ## Schema): describe_table that table, then rewrite — never substitute a guessed name.
Table names: {}.
{})~";

// Two slots, filled in order: the language name, then the example sentence. The single quotes
// around the second are ordinary text and remain in the result.
constexpr std::string_view kThoughtLanguageTemplate =
    R"~(Thought summaries are visible to the user. Write one short sentence in {} about THIS request (what you will inspect or decide for them), then immediately function-call or answer. Do not recap instructions, constraints, or tool names. Example: '{}'.)~";

// The two examples express the same thought, so the choice between them changes only the language
// the model imitates, not the kind of sentence.
constexpr std::string_view kEnglishThoughtExample = "I'll review this month's sales";
constexpr std::string_view kSpanishThoughtExample = "Voy a revisar las ventas de este mes";

// Has no line feed of its own; append_schema_knowledge puts one on either side. The wording tells
// the model that the listed tables are a subset, so a table missing here is a reason to look it
// up, not proof that it does not exist.
constexpr std::string_view kSchemaHeading =
    "## Schema (RAG subset — working names; live db_discovery is source of truth when a needed table is missing from this slice or has no description)";
// Ends with a line feed, unlike the headings around it, so it can be appended as it stands after
// the schema text.
constexpr std::string_view kBusinessRulesLines =
    R"~(Obey ## Business rules when present — they are authoritative domain constraints; do not invent extra rules.
Coded values defined in ## Business rules: use them directly — do not call distinct_values.
)~";
// Serves both as the heading to write and as the prefix to test for, so the two uses cannot drift
// apart.
constexpr std::string_view kLearnedHeading = "## Learned";

// Treats an absent value and a blank one alike, as an empty view. Otherwise the view points into
// the string held by the argument, so that argument must outlive the result.
std::string_view trimmed(const std::optional<std::string>& text) {
  return text ? core::trim_unicode_white_space(*text) : std::string_view{};
}

}  // namespace

std::string tool_followup_prompt(std::string_view db_type) {
  std::string prompt(kPromptInvestigationFollowup);
  // Arguments fill the five slots by position. All of them are text, so swapping two would still
  // compile and put a rule under the wrong heading. fmt::runtime leaves the template to be checked
  // when it is formatted: a slot without an argument throws, and a literal brace in the template
  // has to be doubled. For "sqlite" the third slot turns "partial {}." into "partial LIKE '%…%'.".
  prompt += fmt::format(fmt::runtime(kToolFollowupRules), kPromptInsertRules, kPromptMissingConceptRules,
                        like_pattern_hint(db_type), table_qualification_rule(db_type), kPromptNumberFormatRules);
  return prompt;
}

std::string thought_language_line(std::string_view language) {
  const std::string_view name = ui_language_name(language);
  // The example is chosen by the resolved name, not by the raw code, so it agrees with the
  // language named in the same sentence. Every name other than "English" takes the Spanish
  // example; a further language would need its own branch here.
  return fmt::format(fmt::runtime(kThoughtLanguageTemplate), name,
                     name == "English" ? kEnglishThoughtExample : kSpanishThoughtExample);
}

void append_schema_knowledge(std::string& prompt, const AiChatRequest& request) {
  const std::string_view schema = core::trim_unicode_white_space(request.schema_context);
  // Both conditions are needed: the flag says whether the schema belongs in this prompt, and the
  // blank test avoids a heading with nothing under it. The learned section below does not depend
  // on the flag.
  if (request.schema_in_system && !schema.empty()) {
    prompt.append("\n").append(kSchemaHeading).append("\n").append(schema).append("\n");
    // Nested on purpose, since these lines refer to a heading inside the schema text and would
    // point at nothing without it. The search is for the exact heading text, anywhere in the
    // context. Searching the untrimmed string gives the same answer, because trimming the ends
    // cannot remove a heading.
    if (request.schema_context.find("## Business rules") != std::string::npos) prompt += kBusinessRulesLines;
  }
  const std::string_view learned = core::trim_unicode_white_space(request.learned_context);
  if (!learned.empty()) {
    // The text before normally ends its own line, so this line feed leaves an empty line ahead of
    // the section.
    prompt += "\n";
    // Learned text may arrive with its heading already in place, and adding another would show it
    // twice. The text "- amounts in dollars" gets the heading above it, while "## Learned\n-
    // amounts in dollars" is appended unchanged. The test works on trimmed text, so leading blank
    // lines do not hide an existing heading.
    if (!learned.starts_with(kLearnedHeading)) prompt.append(kLearnedHeading).append("\n");
    prompt.append(learned).append("\n");
  }
}

// Applies the same trimming and blank tests as append_current_sql_and_error, so it is true exactly
// when that function would add something. Keep the two in step when either gains a field.
bool has_sql_or_error_context(const AiChatRequest& request) {
  return !trimmed(request.sql_context).empty() || !trimmed(request.error_message).empty();
}

void append_current_sql_and_error(std::string& prompt, const AiChatRequest& request) {
  // The view lives only inside this if statement and reads from the request, so nothing is copied
  // before the append.
  if (const std::string_view sql = trimmed(request.sql_context); !sql.empty()) {
    // The sql tag and the fence mark where the statement begins and ends, separating it from the
    // instructions around it. The text goes in as written, apart from the trimmed ends.
    prompt.append("\n## Current SQL\n```sql\n").append(sql).append("\n```\n");
  }
  // Independent of the SQL above: an error without a statement still gets its section. When both
  // are present the error follows the SQL, so the model reads the statement before the message.
  if (const std::string_view error = trimmed(request.error_message); !error.empty()) {
    prompt.append("\n## Error\n").append(error).append("\n");
  }
}

}  // namespace quorvel::ai
