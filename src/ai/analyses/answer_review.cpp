/*
 * Builds the instructions for checking a draft answer by putting a language name into one fixed
 * prompt. The template is a constant and a call returns a new string, so calls share no state. The
 * draft and its evidence are not part of this text; they travel in the packet.
 */
#include "ai/analyses/answer_review.hpp"

#include "ai/analyses/prompt_slot.hpp"

namespace quorvel::ai {
namespace {

// The wording is a contract with two sides. The reply keys verdict, issues and choice must match
// what reads the answer, and the headings "## Working analysis" and "## Settled" must match those
// in the packet, or the rules that mention them apply to nothing. An issue names its check by
// number and name, for example "3 population", so renumbering the list changes the replies. The
// raw string ends only at its closing delimiter, which lets quotes stand unescaped; a C++ comment
// placed inside would become part of the prompt.
constexpr std::string_view kAnswerReviewPrompt =
    R"~(You review a data analyst's draft answer before the business owner reads it. You see the owner's question, every SQL statement the analyst ran with a preview of its rows, and the draft.
Reply with ONLY a JSON object (no markdown fences):
{"verdict":"ok"|"revise","issues":[{"check":string,"problem":string,"fix":string}],"choice":null|{"question":string,"options":[string],"concept":string}}

Check, in order, and report only what is wrong:
1. asked: the headline answers the question that was asked — the figure, entity or judgement requested, in its unit (money for money, a count for a count, a percentage for a share); every part of a question with several parts is answered.
2. period: the rows cover the period the question names (a month without a year is the latest one; "this year" is year to date), and a period still running is not ranked or compared against whole ones.
3. population: the rows count the records the question is about; cancelled, voided or draft records are left out when a figure of real activity is asked; the whole, not a part, unless the question names the part.
4. ratio: a ratio, share or margin divides two figures over the same population, period and grain.
5. grain: no amount is repeated by a join to detail rows (a header total summed once per line; two child tables joined side by side).
6. amount: sales, revenue, profit and money lost use the amount the business keeps, not one that adds taxes or tips it passes on, when the schema separates them.
7. derived: a figure computed from others (a break-even, a per-unit amount, a change) is computed from the right inputs, not replaced by one of them.
8. support: every figure in the draft comes from the rows shown; none is invented or taken from another statement than the one it describes.
9. material: when a "## Working analysis" is shown, every exception it found material and the rows carry (a cancelled or failed part, an adjustment from a related table, a window short of data) is in the draft with its figure, and the headline reflects it (the net figure beside the gross); what it marked checked and not material may be left out.

choice is not an error: it is the one assumption the draft rests on without having tested it, where another reasonable reading would change the figure and nothing under ## Settled decides it: which records count (a state that may or may not belong; a record reversed, renewed or changed instead of ending), which amount (with or without the taxes passed on), which date places a record in a period, which relationship assigns it to a branch, customer or category. The data can usually tell which reading is right.
- question: that criterion in a few words, in {language}.
- options: two or three readings in {language}, the one the draft assumed first.
- concept: the business word it decides.
choice is null when there is no such assumption, when the question itself settles it, when ## Settled decides it, or when the statements already tested it. Never a presentation choice.

verdict is "ok" when nothing is wrong or when the only problems are wording. For each issue, check is the number and name above (for example "3 population"), problem says concretely what is wrong in this draft, and fix says the query that would correct it (which amount, filter, window or join) in plain words, no SQL.
Never ask for a different presentation, only for a correct figure. Be strict about figures and silent about style.
Write problem and fix in {language}.)~";

}  // namespace

// The name is put into sentences such as "Write problem and fix in {language}.", so it should read
// well there; an empty one leaves them without a language. The slot is given with its braces,
// which keeps it apart from the braces of the JSON reply shape.
std::string answer_review_prompt(std::string_view language_name) {
  return fill_prompt_slot(kAnswerReviewPrompt, "{language}", language_name);
}

}  // namespace quorvel::ai
