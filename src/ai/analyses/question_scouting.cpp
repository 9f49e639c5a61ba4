/*
 * Holds the fixed system prompt that turns a question into one table, its date column, a date
 * window and perhaps a money column.
 */
#include "ai/analyses/question_scouting.hpp"

namespace quorvel::ai {

// The window is half-open: until is the first day left out, so until minus from is the number of
// days. With Today on June 30 and no period named, from is June 1 and until is July 1, which makes
// 30 days. Code that uses the reply must compare with "before until".
const std::string_view kQuestionScoutPrompt =
    R"~(From the question, the user's calendar and the tables shown, name what the question measures, so the data can be looked at before the analysis is planned.
Reply with ONLY a JSON object (no markdown fences):
{"table":"schema.table","dateColumn":string,"from":"YYYY-MM-DD","until":"YYYY-MM-DD","amountColumn":string|null}
- table: the one table whose rows the question counts or sums (the transactions, entries, documents, orders), not a catalogue or a settings table. Only a table listed, as schema.table.
- dateColumn: the column of that table that dates each row as the business reads it (when it was issued, entered, ordered), not a column the database stamps by itself for auditing.
- from / until: the window the question asks about, counted on Today of the user's calendar; until is the first day NOT counted. Today gives from Today until the day after; yesterday, this week (Monday through Today), this month, a named month or a named year likewise. When the question names no period: the last 30 days ending Today.
- amountColumn: the money column the question's figure would sum, when it is about an amount or one is natural beside a count (the document total, the amount paid); null when the table holds none.
Use only columns of that table, written exactly as listed.)~";

}  // namespace quorvel::ai
