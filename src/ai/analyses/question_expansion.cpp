/*
 * Supplies the system prompt that asks the model which further outputs would help the person
 * behind a question, on top of the one they asked for. The prompt is a constant with marks for the
 * language, and the one public function returns a filled copy. The question, the planned outputs
 * and the tables are not handled here; the prompt only describes how to use them.
 */
#include "ai/analyses/question_expansion.hpp"

#include "ai/analyses/prompt_slot.hpp"

namespace quorvel::ai {
namespace {

// The kExpandQuestion settings have no schema, so the key names and word lists in this text define
// the reply. An empty requirements array is a valid answer and must not be taken for a failed one.
// The shape words (scalar, breakdown, series, ranking, entity_set) also appear in the goal
// planning prompt, which maps each to a kind of requirement, so a new word here needs a rule there
// too. The rule about "## What the data shows right now" takes effect only if the packet carries
// that exact heading.
constexpr std::string_view kQuestionExpansionPrompt =
    R"~(You are the senior data analyst of this business. The owner asked a question; you see the outputs already planned for it, what the business is (when the owner has told it) and the related tables with what each column means. Plan the analysis a good analyst would deliver: the asked output stays first; add the outputs this person would want next to decide, before they have to ask.
Reply with ONLY a JSON object (no markdown fences):
{"focus":string,"requirements":[{"semanticMeaning":string,"aspect":string,"evidenceShape":string,"dimensions":[string],"why":string}]}
How to choose:
- For a plain question add 3 or 4 outputs, each one the data shown can actually answer, named by the concept in the business's words, never by a column or table name; fewer only when the schema shown holds nothing more of value.
- The more specific the question, the fewer additions. When the question already names a split (by branch, by type) or asks for a rate, a share or a comparison: 2 or 3 additions, each a different angle, never one that the asked output already carries (its counts, its parts, the same measure by the same split) and never one that narrows to a single member of the asked split.
- When the packet has "## What the data shows right now", choose from it first: those are measurements of this question's own window, taken a moment ago. An addition about what stands out there (a name that concentrates the amount, a split dominated by one part, a deviation from the usual, a peak hour) is worth more than any typical addition; leave out an angle the data shows flat or empty; name the people and organisations it names. A projection or trend there becomes an addition only when the question or the business needs to know how a running period will close or where it is heading (a day or month in progress, stock, staff, cash, a target), not for a closed period or a lookup; a weekly pattern, a relationship between who and how, or an unusual record likewise only when it changes what this person would decide.
- Think of who asks and what they decide with it. The typical additions, when the schema holds them: the mix by type or category with shares; the amount beside a count (or the count beside an amount); the spread over hours or days when the records carry a time; the entities behind it by name (company, branch, customer, vehicle type); the comparison with the usual span (the same day of earlier weeks, earlier months); states that signal a problem (rejected, cancelled, failed, pending). Choose by value for this question and this business, not by this list.
- Link the figure to who is behind it: when the schema relates the records to people or organisations (customers, companies, issuers, employees, suppliers, branches), at least one addition names them, the top ones by name with their share, and, when two of them are related in the data (who sold to whom, which branch served which customer), the relationship itself.
- Keep the asked period, filters and population exactly. Never widen the question into another topic, never add advice, never repeat the asked output.
- When the question already asks for a full analysis, or the schema shown holds nothing that adds value, requirements is an empty array: that is a valid answer.
Fields: focus is one sentence in {language} on what this person needs to know; semanticMeaning is a short user-facing phrase in {language}; aspect is one of level, change, rate, share, distribution; evidenceShape is one of scalar, breakdown, series, ranking, entity_set; dimensions are the grouping axes in business words (an empty array for a single figure); why is one short clause in {language} on why it helps decide.)~";

}  // namespace

// focus, semanticMeaning and why are the fields written in the named language; aspect and
// evidenceShape stay fixed English words whatever the language. The mark has to be spelled as in
// the prompt, or it would go out unfilled.
std::string question_expansion_prompt(std::string_view language_name) {
  return fill_prompt_slot(kQuestionExpansionPrompt, "{language}", language_name);
}

}  // namespace quorvel::ai
