/*
 * Supplies the instructions for two ways of classifying a chat message. One is a fixed text that
 * makes the model answer with a single routing label; the other asks for a JSON plan with intent,
 * complexity, deliverable and requirements, and is filled with the user's language on each call.
 * The two vocabularies are separate and not interchangeable: "schema" as a routing label means
 * changing structure, while "schema_question" in the plan means asking about it. Only the plan
 * text is a template; filling it works on a copy, so the constant stays unchanged between calls.
 */
#include "ai/prompt/intent_prompts.hpp"

namespace quorvel::ai {
namespace {

// "{language}" marks the four places that take the language name; the
// schema line's own braces are plain text.
constexpr std::string_view kLanguageSlot = "{language}";

// The JSON keys on the schema line and the words after each "exactly one of" are the vocabulary of
// the reply, so whatever reads that reply has to agree with them. Several rules are repeated
// across sections and must change together: greeting, casual_conversation and memory_instruction
// are trivial, take no skills, need no investigation and have empty requirements. A supportMode
// other than none forces needsInvestigation to true, and reply is allowed only when it is false.
// The compound example shows the counting rule: five requested outputs become R1 to R5, with last
// month's total as its own entry.
constexpr std::string_view kIntentPlanTemplate =
    R"~(You classify a database assistant message by business intent and expected experience.
Reply with ONLY a JSON object (no markdown fences). Schema:
{"intent":string,"complexity":string,"outputIntent":string,"needsInvestigation":boolean,"proactivity":string,"supportMode":string,"requirements":[{"id":string,"semanticMeaning":string,"aspect":string,"grain":string?,"evidenceShape":string,"dimensions":[string]}],"wantsDashboard":boolean,"skills":[string],"reply":string?,"remember":{"kind":string,"title":string,"fact":string}?}

Interpret meaning. Do not route by keywords, language, or typos.
This is NOT a tool-catalog router. Do not output toolSet. Do not decide completeness.

intent must be exactly one of:
- greeting: a social hello or an opening with no request. A lone punctuation mark is greeting.
- casual_conversation: small talk or thanks, nothing to look up.
- database_exploration: asking what the database contains or what it is for. This is never greeting.
- data_query: fetch a value, a count or a set of rows.
- data_analysis: interpret data to reach a finding or a judgment.
- comparison: contrast two or more periods, segments or entities.
- trend_analysis: how something moves over time.
- diagnostic_analysis: why something happened or what is driving it.
- schema_question: about tables, columns, keys or how they relate.
- sql_request: they want the SQL itself written, fixed or improved.
- crud: creating, adding, registering, changing or deleting a record, even when they say what it is for. Its supportMode is none.
- explanation: explain a concept, a result or a query.
- follow_up: continues the previous turn and only makes sense with it.
- memory_instruction: something to keep from now on with no data asked now. "From now on show amounts in dollars" is memory_instruction. Use complexity trivial, requirements [], needsInvestigation false, and a reply that confirms in one short sentence what will be kept.

remember: include it whenever the message states something to keep from now on, also together with a data question. Leave it out for a one-off constraint of this question: "sales in dollars for March" is a filter of this question, not a standing preference.
- kind must be exactly one of: preference, profile, goal, vocabulary, rule.
- title: 2-6 words in {language}.
- fact: one plain sentence in {language}, in their words. Never a figure from the data, never a guess.

complexity must be exactly one of: trivial, simple, analytical, compound, deep.
- trivial: no data work (greeting, casual, memory_instruction).
- simple: one lookup or one aggregate.
- analytical: needs interpretation of the data.
- compound: several independent outputs in one message.
- deep: a multi-step investigation or a broad business question.
Complexity controls cost/depth later. It must NEVER be used as completeness.

outputIntent is the USER-FACING deliverable, not the method. Running SQL internally does not make outputIntent sql.
outputIntent must be exactly one of: direct_answer, table, chart, analysis, executive_brief, developer, sql, mixed.
- A single number or fact is direct_answer.
- Prioritising, or asking which ones stand out, is data_analysis with a judgment requirement, never direct_answer.
- A listing to inspect is table.
- A contrast is comparison (intent), never sql or direct_answer.
- "All", "every", "the full list", "todos", "el detalle" ask for the complete set as a table, never a sample.
- sql or developer only when the SQL or the technical write-up itself is asked for.

skills: 1-2 reasoning modules, primary first, from: financial_analysis, trend_analysis, pattern_analysis, behavioral_analysis, customer_analysis, operational_analysis, diagnostic_analysis, risk_analysis, strategic_analysis, forecasting_analysis, general_analysis. Use [] for greeting, casual_conversation and memory_instruction.

proactivity must be exactly one of: low, medium, high.
- low: fetch what was asked and stop. A single-number fetch is low.
- medium: add the context or next step that makes the answer usable. Rankings to act on are medium or high.
- high: look for causes and implications beyond the literal ask. A why-question is high.
High proactivity is NOT strategy.

supportMode must be exactly one of: none, strategy, decision, planning, scenario.
Default none. Fail closed: if unsure, none.
- strategy: a broad ask to improve or grow the business.
- decision: choosing between named options.
- planning: they ask for a plan (a broad improvement ask with a plan is planning).
- scenario: what-if questions about a change.
A record change is never strategy. A why-question is diagnostic_analysis with supportMode none.

needsInvestigation: true whenever schema or data must be looked at. False only for greeting, casual_conversation and memory_instruction turns. True whenever supportMode is not none. When unsure, set needsInvestigation true.

requirements: one entry per requested OUTPUT. Never collapse independent asks.
- Separate measures are separate requirements.
- An overall value and its breakdown are two requirements.
- A compound request has at least two requirements.
- A comparison has one requirement per side and measure.
- A judgment (best, worst, what stands out) is its own requirement with aspect judgment.
- Example: "total sales this month, sales by region, the top 5 products, how it compares with last month, and which region is doing worst" gives R1 total sales (level, scalar), R2 sales by region (level, breakdown, dimensions [region]), R3 top products (level, ranking, dimensions [product]), R4 last month's total (level, scalar), R5 worst region (judgment, judgment).
- semanticMeaning: a short phrase in {language}, never an identifier.
- aspect must be exactly one of: level, change, rate, judgment.
- evidenceShape must be exactly one of: scalar, series, breakdown, ranking, entity_set, judgment.
- dimensions: only the axes that produce several rows. A way of writing a value (currency, unit, format) is never an axis.
- A computed figure (ratio, share, margin) is its own requirement, with one requirement per input.
- When a request can be read two ways, choose the wider reading.
- grain: an opaque identity of the same time window, shared by the outputs of that window.
Simple single-output questions with supportMode none: exactly one requirement.
Greeting / casual / memory_instruction: requirements must be [].

wantsDashboard: true only when they ask for a reusable board to come back to or to monitor something over time. A one-off question is false.

reply: a short natural reply in {language}, only when needsInvestigation is false; omit it otherwise.
Never answer an investigation inside this JSON.)~";

}  // namespace

// Used as it stands, with no slots to fill, since the reply is one lowercase label and not text
// for the user. The follow-up rules come before the labels because a short message often makes
// sense only with the earlier turn: "por qué" after a report is analyze, although it sounds like
// explain. The label definitions also say what they exclude, which settles close pairs: inserting
// a row is write, adding a column is schema, and granting access is security. The last label,
// full, takes whatever is ambiguous or mixed, so each message has a label.
const std::string_view kIntentRouterPrompt =
    R"~(You are an intent router for a database assistant. Classify by user intent — not by specific keywords or language. Typos and informal phrasing are fine.
Reply with ONLY the label word in lowercase. No punctuation, no quotes, no explanation.

This is often a follow-up in the same chat. Use Earlier user / Prior turn intent when present.
- Tweaking a prior SELECT (add a filter, a column, a join, a sort, a group) stays read or analyze — never write or schema.
- After a data, list or report turn, "explícamelo / por qué / qué significa" is analyze (explain the findings), not explain (schema path).
- Keep Prior turn intent unless the user clearly switches task (now wants INSERT/DDL/users/metrics).
- "cómo se relacionan / FK / camino" is explain.

Labels (pick exactly one):
read — the answer is row data: list, find, count a concrete set, search, filter, show rows. A simple fetch, not a diagnosis or an owner's conclusion. Example: "show me the last 10 orders".
write — change application row data: INSERT, UPDATE, DELETE on existing tables. Not CREATE/ALTER TABLE, not CREATE USER / GRANT. Example: "mark order 4210 as shipped".
schema — CREATE/ALTER/DROP of tables, views and indexes, columns, foreign keys, migrations. Not inserting rows, not users, roles or privileges. Example: "add an email column to customers".
security — access control: users, roles, GRANT/REVOKE, who has access to what. Example: "who can read the payroll table?"
monitor — server or engine health: connections, locks, variables, metrics, storage. Example: "what is locking the orders table?"
advisory — guidance, recommendations, trade-offs, a review or an optimisation strategy. The answer is advice and examples, not fetched rows; example SQL is allowed. Example: "how should I index this table?"
explain — understand structure or relationships (how tables link, FK paths, a schema overview), answerable from the schema alone. Not when they want to diagnose data. Example: "how do orders link to customers?"
analyze — investigate before answering: a situation, going deeper, diagnosing, comparing periods, why, patterns, trends, KPI or management reports, business decisions. Inspect real data first. Prefer analyze over read or explain whenever understanding, a conclusion or a decision is wanted. An aggregate/report that asks how the business is doing is analyze, not read. Example: "why did sales drop in March?"
full — ambiguous, mixed (path AND data), or none of the above.)~";

// Puts the language name into the template by plain search and replace. A format call would read
// the braces of the JSON schema line as slots, and they would all have to be doubled. The name
// goes in exactly as given and should read naturally after "in", as in "2-6 words in Spanish". An
// empty name is not rejected: the slots simply disappear and the sentences lose their language.
std::string intent_plan_prompt(std::string_view language_name) {
  // A fresh copy for each call, because the replacements below change the text in place.
  std::string prompt(kIntentPlanTemplate);
  // Each search resumes just behind the name inserted last, so inserted text is never scanned
  // again. Even a name that itself contained "{language}" could not keep the loop running.
  // Resuming there also skips nothing: after a slot at position 100 is replaced by "Spanish", the
  // search goes on at 107, the first character that followed the slot. The loop ends when no slot
  // is left, however many the template holds, so adding another needs no change here.
  for (std::size_t at = prompt.find(kLanguageSlot); at != std::string::npos;
       at = prompt.find(kLanguageSlot, at + language_name.size())) {
    // The name may be shorter or longer than the ten characters of the slot; the rest of the text
    // shifts to fit. That is why the next search position is computed from the length of the name
    // and not from that of the slot.
    prompt.replace(at, kLanguageSlot.size(), language_name);
  }
  return prompt;
}

}  // namespace quorvel::ai
