/*
 * Builds the prompt that asks the model for questions about how a business counts its figures.
 * definitions_dialect tidies the dialect text, and business_definitions_prompt writes a dialect
 * and a language name into a fixed template. The two do not call each other: the prompt takes its
 * dialect as given, so a caller that wants the "SQL" default passes the text through
 * definitions_dialect first. Neither keeps state between calls.
 */
#include "ai/analyses/business_definitions.hpp"

#include "ai/analyses/prompt_slot.hpp"

namespace quorvel::ai {
namespace {

// Template with two slots, {language} and {dialect}; the other braces belong to the reply shape.
// It asks for definitions of kind "measure" or "codes", for the recommended option first because
// that one is shown already chosen, and for sql that yields one row with one column named valor.
// These are requests to the model, not guarantees, so code that reads the reply or runs the sql
// cannot take them as given. A changed key or column name has to change in that code too.
constexpr std::string_view kDefinitionsPrompt =
    R"~(You help the owner of a business settle, once, the criteria their database is measured by. You see the tables with their columns, row counts, value ranges, and the values of coded columns with how many rows carry each. Ask the owner the criteria every later answer rests on.
Reply with ONLY a JSON object (no markdown fences):
{"definitions":[
{"kind":"measure","name":string,"question":string,"unit":"money"|"count"|"percent"|"number","exampleLabel":string,"options":[{"label":string,"meaning":string,"sql":string,"exampleSql":string}]},
{"kind":"codes","name":string,"table":string,"column":string,"values":[{"value":string,"meaning":string}],"unsure":boolean}
]}

The owner answers mostly with one tap on the answer already chosen. Up to 15 questions, most important first. Stop when the data leaves nothing else open that would change a later answer, and skip what an owner would find obvious or odd to be asked.

Measures. A measure question asks a criterion, never a figure: which states count (paid only, or also refunded; active only, or also paused), which date places a record in a period, which amount (with or without the taxes it passes on), which relationship assigns a record to a branch, customer or category when the data offers more than one path, whether a partial or paused record counts. Ask first about the measures an owner of this business asks first: the main income (one per source when the business earns from more than one source recorded apart) and the count of active customers (or whatever this business counts as live). Then the other criteria the data leaves open, for each the one criterion that would change the figure.
- name: the measure, one to three words in {language}, starting with a capital letter, in the business's own vocabulary (the words its tables use for what it sells and whom it serves).
- question: the criterion as a short everyday question in {language}, at most 12 words, no table or column names, no technical words.
- options: two or three answers the data allows, the recommended one first (it is shown already chosen); one option for the owner to confirm when the data leaves no real choice.
- label: the answer in two to five everyday words in {language}.
- meaning: one sentence in {language} of at most 15 words saying what counts and what is left out.
- sql: one {dialect} SELECT returning exactly one row with one column named valor: the measure under that criterion over every row with no date window, or for the current date when the measure is a state on a date (who is active, stock on hand).
- exampleSql: the same over a recent window the owner recognises, labelled by exampleLabel in {language}.
The sql is the definition the analyst will start from: keep amounts, joins and filters exact. Never write a date as a literal: use the database's current-date function and date arithmetic. Filter a state that means it happened with = or IN, never with != or NOT IN, which lets in states that never happened. Income and sales use the amount the business keeps, before the taxes it collects for others, when the schema stores both; that choice, with or without taxes, is a question worth asking, with the amount without taxes recommended. Never sum a parent amount after joining its detail rows.

Codes. Coded columns count toward the 15 and sit beside the measure that depends on them, never grouped as a block of their own. Ask only about a status or type column with short values (letters, numbers, abbreviations) that do not explain themselves and on which a measure question depends. name is what the column records, in plain words in {language}; values lists every value shown with its meaning in one to three everyday words in {language}, read from the names, the counts and the related tables; unsure is true when a meaning is a guess.

Use only tables, columns and values that appear in the input, qualified exactly as they appear. Write every name, question, label and meaning in {language}, even when the tables are in another language.)~";

}  // namespace

// Narrows the view from both ends and leaves blanks inside the name alone: "\t my dialect \n"
// gives "my dialect", and " \n" gives "SQL". Both loops test for empty first, because front() and
// back() on an empty view are undefined.
std::string definitions_dialect(std::string_view dialect) {
  // Compares with four fixed characters, so the result does not depend on the locale and the bytes
  // of a multibyte UTF-8 character are not trimmed.
  const auto edge = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!dialect.empty() && edge(dialect.front())) dialect.remove_prefix(1);
  while (!dialect.empty() && edge(dialect.back())) dialect.remove_suffix(1);
  // The view points into the caller's buffer; the std::string made here can outlive it.
  return dialect.empty() ? std::string("SQL") : std::string(dialect);
}

// Fills the template in two passes, the second over the result of the first. The inserted language
// name is searched again in that pass, so it must not contain the text {dialect}. The inner call's
// result lives until the outer call has returned.
std::string business_definitions_prompt(std::string_view language_name, std::string_view dialect) {
  // The language name goes first: a dialect typed as "{language}" stays text.
  return fill_prompt_slot(fill_prompt_slot(kDefinitionsPrompt, "{language}", language_name), "{dialect}", dialect);
}

}  // namespace quorvel::ai
