#pragma once
// Word-level evidence that a question is about a table: cleaning words,
// whole-word search, shared word forms, a tolerant comparison of two terms,
// the scores of a table name (0..100) and of a column name (12, 8 or 0),
// and the terms of a question. Pure functions of their texts, and the
// prepared forms of an index's names kept for every question asked of it.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/retrieval/form_numbers.hpp"
#include "schema_index/index_records.hpp"

namespace quorvel::ai::retrieval {

// Accents stripped; only letters, digits and "_" kept; case unchanged.
std::string clean_term(std::string_view word);

// Whether `word` stands in `text` between characters that are not ASCII
// letters or digits (ignoring accents and case). Every occurrence is tried.
bool contains_word(std::string_view text, std::string_view word);

// Whether the question-word forms of `a` and of `b`, in lower case, share one.
bool words_share_form(std::string_view a, std::string_view b);

struct TermMatch {
  bool matched = false;
  bool weak = false;  // false only for a match through shared word forms
  bool operator==(const TermMatch&) const = default;
};

TermMatch terms_match(std::string_view a, std::string_view b);

// The maximal runs of non-blank characters of `text`.
std::vector<std::string_view> blank_separated_words(std::string_view text);

float table_name_match_score(std::string_view name, const std::vector<std::string>& terms, std::string_view text);
float column_name_match_score(std::string_view column, const std::vector<std::string>& terms, std::string_view text);

// The distinct terms of a question, in byte order.
std::vector<std::string> question_terms(std::string_view text);

// How strongly a word of a table's description or rules is in a question:
// in its text or sharing a form with one of its terms (full), close to one
// of its terms in spelling only (weak), or not at all.
enum class WordEvidence { kNone, kWeak, kFull };

// What terms_match and words_share_form look at in one word, worked out
// once: its folded text, its question-word forms (numbered by the
// FormNumbers it was prepared with: only words prepared with one are
// compared), and its name-word forms (as bytes and as characters, since
// both lengths count in the comparison).
struct PreparedWord {
  struct Form {
    std::string bytes{};
    std::u32string chars{};
  };
  Form folded{};
  FormIds query_forms{};
  std::vector<Form> name_forms{};
  bool only_itself = false;  // its name forms are only its folded text
};

PreparedWord prepare_word(std::string_view word, FormNumbers& numbers);

// What a column name's score looks at, worked out once: its folded text,
// its lower-case text, its identifier words, and the question-word forms
// of the lower-case name and of each lower-case word (numbered as in
// PreparedWord).
struct PreparedColumn {
  std::size_t number = 0;  // its place in the index's table, for a question's memo of scores
  std::string folded{};
  std::string lowered{};
  std::vector<std::string> words{};
  FormIds forms{};
  std::vector<FormIds> word_forms{};  // one per word
};

PreparedColumn prepare_column(std::string_view column, FormNumbers& numbers);

// What a table name's score looks at, worked out once: its folded text,
// the name and its identifier words of three bytes or more as prepared
// words (held by whoever prepared them), and how many words it has.
struct PreparedTableName {
  std::string folded{};
  const PreparedWord* whole = nullptr;
  std::size_t word_count = 0;
  std::vector<const PreparedWord*> long_words{};
};

// A column name as the table of prepared words keeps it, and its forms.
struct KeptColumn {
  std::string_view name{};
  const PreparedColumn* prepared = nullptr;
};

// An index's table as the table of prepared words keeps it: its name and
// its column names, each with its forms, the columns in the table's order.
struct KeptTable {
  std::string_view name{};
  PreparedTableName prepared_name{};
  std::vector<KeptColumn> columns{};
};

// Prepared words and column names kept for every question asked of one
// index: their forms depend only on the text, and the index's names and
// business words come back in every question (in a large schema of alike
// names most column names are distinct, so a question would otherwise work
// out thousands of them again). Plans running at once share it; an entry,
// once in, is never changed or removed while the table lives, so what `of`,
// `column` and `index_tables` return stays valid as long as the table.
class PreparedWords {
 public:
  const PreparedWord& of(std::string_view word);
  const PreparedColumn& column(std::string_view name);
  // Every table of `tables` as kept here, in the order of `tables`, worked
  // out by the first call: a question then meets each table and column
  // without looking its name up. Every later call returns what the first
  // worked out, whatever it passes, so a caller checks that a kept table
  // has its table's names before it uses it.
  const std::vector<KeptTable>& index_tables(const schema_index::IndexTables& tables);
  // What the forms of every word and name prepared here are numbered by,
  // and what the words they are compared with are prepared with.
  FormNumbers& form_numbers() { return form_numbers_; }
  // How many words (not column names) are prepared.
  std::size_t size() const;

 private:
  template <typename Prepared>
  using Table = std::unordered_map<std::string, Prepared, TextHash, std::equal_to<>>;

  template <typename Prepared, typename Prepare>
  const typename Table<Prepared>::value_type& prepared_once(Table<Prepared>& table, std::string_view text,
                                                            Prepare prepare);
  // The entry, key and prepared value, of a word or a column name.
  const Table<PreparedWord>::value_type& kept_word(std::string_view word);
  const Table<PreparedColumn>::value_type& kept_column(std::string_view name);

  FormNumbers form_numbers_;
  mutable std::mutex mutex_;  // guards `words_` and `columns_`
  Table<PreparedWord> words_;
  Table<PreparedColumn> columns_;
  std::once_flag index_tables_once_;  // `index_tables_` is written once, under it
  std::vector<KeptTable> index_tables_;
};

// One question's terms and text, answering the scores above with each
// distinct name or word worked out once: a question meets every table and
// column of the index, and names (id, name, created_at, ...) come back on
// many tables. Lives as long as one plan. The words of the index are
// prepared in `words` (a table of its own unless one is given).
class QuestionMatcher {
 public:
  explicit QuestionMatcher(std::string_view text,
                           std::shared_ptr<PreparedWords> words = std::make_shared<PreparedWords>());

  const std::vector<std::string>& terms() const { return terms_; }
  std::string_view text() const { return text_; }

  bool contains_word(std::string_view word) const;
  float table_name_score(std::string_view name);
  // The words of `name` are of the question's table of prepared words.
  float table_name_score(const PreparedTableName& name) const;
  float column_name_score(std::string_view column);
  // `column` is one of the question's table of prepared words.
  float column_name_score(const PreparedColumn& column);
  WordEvidence word_evidence(std::string_view word);
  // Whether one of the question's terms shares a form with `word` or
  // matches it (terms_match).
  bool any_term_matches(std::string_view word);

 private:
  template <typename Value>
  using Memo = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  const PreparedWord& prepared(std::string_view word);

  // First: the question's own words are prepared with its form numbers.
  std::shared_ptr<PreparedWords> words_;
  std::string text_;
  std::string folded_text_;
  std::vector<std::string> terms_;
  std::vector<PreparedWord> prepared_terms_;
  // The cleaned words of the text longer than two bytes, without "@".
  std::vector<PreparedWord> prepared_text_words_;
  Memo<float> table_scores_;
  // By the column name's number in `words_`, -1 where not yet scored: most
  // of an index's column names are distinct, and a memo by name would copy
  // and hash every one of them for each question.
  std::vector<float> column_scores_;
  Memo<WordEvidence> word_evidence_;
  Memo<bool> term_matches_;
};

}  // namespace quorvel::ai::retrieval
