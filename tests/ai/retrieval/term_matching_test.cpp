#include "ai/retrieval/term_matching.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>

namespace quorvel::ai::retrieval {
namespace {

TEST(TermMatching, ContainsWordNeedsFreeStandingWord) {
  struct Case {
    const char* text;
    const char* word;
    bool found;
  } cases[] = {
      {"total de ventas", "ventas", true},   {"mis_ventas", "ventas", true},
      {"preventas", "ventas", false},        {"la facturación", "facturacion", true},
      {"preventas y VENTAS", "ventas", true}, {"ventas2", "ventas", false},
      {"anything", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_word(c.text, c.word), c.found) << c.text << " / " << c.word;
}

TEST(TermMatching, CleanTermKeepsLettersDigitsUnderscore) {
  EXPECT_EQ(clean_term("(pedidos),"), "pedidos");
  EXPECT_EQ(clean_term("Categoría_2!"), "Categoria_2");
}

TEST(TermMatching, TermsMatchCases) {
  struct Case {
    const char* a;
    const char* b;
    TermMatch expected;
  } cases[] = {
      {"pedidos", "pedido", {true, false}},          // shared word form
      {"producto", "product", {true, true}},         // Spanish final vowel
      {"cant", "canto", {false, false}},             // shorter word under 5 characters
      {"abcdefghijk", "abcdefgehijk", {true, true}}, // 11 and 12 characters, one inserted e
      {"abcdefghijk", "abcdefgxhijk", {true, true}}, // inserted consonant, edit distance 1
      {"invoice", "customer", {false, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(terms_match(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(TermMatching, QuestionTerms) {
  EXPECT_EQ(question_terms("ver mis pedidos de abril"), (std::vector<std::string>{"abril", "pedidos"}));
  EXPECT_EQ(question_terms("orders by ana@example.com"), (std::vector<std::string>{"orders"}));
}

TEST(TermMatching, TableNameScores) {
  const std::vector<std::string> terms = question_terms("total de ventas por cliente");
  struct Case {
    const char* name;
    float expected;
  } cases[] = {
      {"ventas", 95.0F},           // whole word in the text, even though a term would give 100
      {"venta", 100.0F},           // single word sharing a form with a question word
      {"clientes", 100.0F},        // plural of a question word
      {"ventas_cliente", 90.0F},   // two name words match
      {"cliente_direccion", 42.0F},  // one name word matches
      {"productos", 0.0F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(table_name_match_score(c.name, terms, "total de ventas por cliente"), c.expected) << c.name;
  }
}

TEST(TermMatching, ColumnNameScores) {
  const std::vector<std::string> terms = question_terms("importe de cada factura");
  EXPECT_EQ(column_name_match_score("importe", terms, "importe de cada factura"), 12.0F);
  EXPECT_EQ(column_name_match_score("total_importe", terms, "importe de cada factura"), 12.0F);
  EXPECT_EQ(column_name_match_score("importe_total", terms, "importe de cada factura"), 8.0F);
  EXPECT_EQ(column_name_match_score("fecha", terms, "importe de cada factura"), 0.0F);
}

TEST(TermMatching, NamesWrittenWithCapitalsScoreAsTheirLowerCaseForms) {
  struct Case {
    const char* name;
    const char* lower_case;
    const char* question;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Customers", "customers", "each customer and its town"},
           {"Friend", "friend", "all my friends"},
           {"Orders", "orders", "the last order"},
           {"Clientes", "clientes", "ventas por cliente"},
           {"Órdenes", "órdenes", "cada orden abierta"},
       }) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> terms = question_terms(c.question);
    const float lower_case = table_name_match_score(c.lower_case, terms, c.question);
    EXPECT_GT(lower_case, 0.0F);
    EXPECT_EQ(table_name_match_score(c.name, terms, c.question), lower_case);
    EXPECT_EQ(column_name_match_score(c.name, terms, c.question), column_name_match_score(c.lower_case, terms, c.question));
  }
  EXPECT_TRUE(words_share_form("Orders", "order"));
  EXPECT_TRUE(words_share_form("customer", "CUSTOMERS"));
}

// The matcher works each name out once per question; asked again, or in
// another order, it answers what the plain scores answer.
TEST(TermMatching, QuestionMatcherAnswersAsThePlainScores) {
  const char* questions[] = {"total de ventas por cliente", "Facturación de los almacenes en envíos",
                             "orders by ana@example.com with customerId"};
  const char* names[] = {"ventas", "venta", "clientes", "ventas_cliente", "cliente_direccion", "productos",
                         "facturacion", "almacén", "Envio", "orderHistory", "customer_id", "importe_total", "id"};
  // One table of prepared words for all questions, as for the questions
  // asked of one index.
  const auto words = std::make_shared<PreparedWords>();
  for (const char* question : questions) {
    const std::vector<std::string> terms = question_terms(question);
    QuestionMatcher matcher(question, words);
    EXPECT_EQ(matcher.terms(), terms);
    for (int round = 0; round < 2; ++round) {
      for (const char* name : names) {
        EXPECT_EQ(matcher.table_name_score(name), table_name_match_score(name, terms, question)) << question << name;
        EXPECT_EQ(matcher.column_name_score(name), column_name_match_score(name, terms, question)) << question << name;
      }
    }
  }
}

// Plans running at once share the index's table: each gets the forms the
// word's own preparation gives, and a word is kept once.
TEST(TermMatching, PreparedWordsSharedBetweenThreads) {
  const std::vector<std::string> words = {"ventas", "almacén", "customer_id", "orderHistory", "facturacion"};
  PreparedWords table;
  auto ask_all = [&] {
    for (const std::string& word : words) {
      const PreparedWord& kept = table.of(word);
      const PreparedWord fresh = prepare_word(word, table.form_numbers());
      EXPECT_EQ(kept.folded.bytes, fresh.folded.bytes) << word;
      EXPECT_EQ(kept.query_forms, fresh.query_forms) << word;
      EXPECT_EQ(kept.name_forms.size(), fresh.name_forms.size()) << word;
    }
  };
  std::thread other(ask_all);
  ask_all();
  other.join();
  EXPECT_EQ(table.size(), words.size());
  EXPECT_EQ(&table.of("ventas"), &table.of("ventas"));
}

// Each table of an index keeps its name and its columns' names prepared,
// in the index's order, worked out once for every question and plan; a
// question scores them as it scores the names themselves.
TEST(TermMatching, IndexTablesKeptOnceInTheIndexOrder) {
  schema_index::IndexTables tables;
  tables["crm.customers"] = {.columns = {{.name = "id"}, {.name = "customerName"}, {.name = "order_total"}},
                             .name = "customers"};
  tables["app.order_lines"] = {.columns = {{.name = "id"}, {.name = "order_total"}}, .name = "order_lines"};
  tables["app.Envíos"] = {.columns = {}, .name = "Envíos"};
  const auto words = std::make_shared<PreparedWords>();
  const std::vector<KeptTable>* seen[2] = {};
  std::thread other([&] { seen[1] = &words->index_tables(tables); });
  seen[0] = &words->index_tables(tables);
  other.join();
  EXPECT_EQ(seen[0], seen[1]);
  const std::vector<KeptTable>& kept = *seen[0];
  ASSERT_EQ(kept.size(), tables.size());
  const char* question = "envios y lineas de cada order por customer";
  const std::vector<std::string> terms = question_terms(question);
  QuestionMatcher matcher(question, words);
  std::size_t position = 0;
  for (const auto& [key, entry] : tables) {
    SCOPED_TRACE(key);
    const KeptTable& table = kept[position++];
    EXPECT_EQ(table.name, entry.name);
    EXPECT_EQ(table.prepared_name.whole, &words->of(entry.name));
    EXPECT_EQ(matcher.table_name_score(table.prepared_name), table_name_match_score(entry.name, terms, question));
    ASSERT_EQ(table.columns.size(), entry.columns.size());
    for (std::size_t i = 0; i < entry.columns.size(); ++i) {
      EXPECT_EQ(table.columns[i].name, entry.columns[i].name);
      EXPECT_EQ(table.columns[i].prepared, &words->column(entry.columns[i].name));
    }
  }
  // Later calls keep the first list, whatever they pass.
  EXPECT_EQ(&words->index_tables({}), &kept);
}

TEST(TermMatching, WordEvidenceOfAQuestion) {
  QuestionMatcher matcher("total de ventas por cliente");
  struct Case {
    const char* word;
    WordEvidence expected;
  } cases[] = {
      {"ventas", WordEvidence::kFull},    // in the text
      {"venta", WordEvidence::kFull},     // a form of a term
      {"clientre", WordEvidence::kWeak},  // one letter away from "cliente"
      {"factura", WordEvidence::kNone},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) EXPECT_EQ(matcher.word_evidence(c.word), c.expected) << c.word;
  }
}

}  // namespace
}  // namespace quorvel::ai::retrieval
