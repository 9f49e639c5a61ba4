/*
 * Checks the scoring, graph and ordering steps that rank candidate tables, mostly on one small
 * hand-made graph. Name likeness and table type give role scores, relations give neighbours and
 * path distances, and similarity and keyword scores are merged into one number. Ties are settled
 * by table name in the sorted results, so the expected lists are exact.
 */
#include "ai/retrieval/table_roles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai/retrieval/neighbours.hpp"

namespace quorvel::ai::retrieval {
namespace {

using schema_index::FkRelation;
using schema_index::GraphNode;
using schema_index::SchemaRagIndex;

// A chain a1 - a2 - a3 - a4 - a5 - a6 and a star around "s.hub".
SchemaRagIndex graph_index() {
  SchemaRagIndex index;
  // Records the relation at both ends, since a table's neighbours are found through its parents as
  // well as its children.
  auto link = [&](const std::string& child, const std::string& parent) {
    index.graph[child].parents.push_back(FkRelation{parent, "x", "id"});
    index.graph[parent].children.push_back(FkRelation{child, "x", "id"});
  };
  for (int i = 1; i < 6; ++i) link("s.a" + std::to_string(i + 1), "s.a" + std::to_string(i));
  for (const char* spoke : {"s.hub_notes", "s.orders_hub", "s.zeta", "s.link"}) link(spoke, "s.hub");
  link("s.link", "s.other");
  index.graph["s.link"].type = "bridge";
  index.graph["s.hub"].type = "entity";
  // Indexing alone creates the node, giving a table that is in the graph but has no relations.
  index.graph["s.lonely"];
  return index;
}

TEST(TableRoles, NamesRelated) {
  struct Case {
    const char* a;
    const char* b;
    // Names relate by whole parts, with plurals matched: "order" inside "border_line" doesn't
    // count. Equal names and the three-letter "cli" don't relate either.
    bool related;
  } cases[] = {
      {"customer", "customer_address", true}, {"customers", "customer_orders", true}, {"order", "border_line", false},
      {"orders", "orders", false},            {"cli", "cli_x", false},                {"address", "home_address", true},
  };
  for (const Case& c : cases) EXPECT_EQ(names_related(c.a, c.b), c.related) << c.a << " / " << c.b;
}

TEST(TableRoles, RoleScores) {
  const SchemaRagIndex index = graph_index();
  // Scores are stored negated so that an ascending sort puts the best table first: a bridge earns
  // 40, an entity 5, and an untyped, unrelated table 0.
  EXPECT_EQ(table_role_rank_key({}, "s.link", index).negated_score, -40);
  EXPECT_EQ(table_role_rank_key({}, "s.hub", index).negated_score, -5);
  EXPECT_EQ(table_role_rank_key({}, "s.zeta", index).negated_score, 0);
  // related name (80) and the chosen table's first token as prefix (45)
  EXPECT_EQ(table_role_rank_key({"s.customer"}, "s.customer_address", index).negated_score, -125);
}

TEST(TableRoles, NeighboursAndDistance) {
  const SchemaRagIndex index = graph_index();
  const auto& hub = index.graph.at("s.hub");
  // "hub" is too short to relate names; the bridge is taken for its type.
  EXPECT_EQ(related_fk_neighbours("s.hub", hub.children, {"s.orders_hub"}, index),
            (std::vector<std::string>{"s.link"}));
  const auto& a2 = index.graph.at("s.a2");
  EXPECT_TRUE(related_fk_neighbours("s.a2", a2.parents, {}, index).empty());
  // s.zeta touches s.hub and is kept. s.a2 touches s.a1 but is already in the second list, s.a3
  // touches just s.a2 and s.a4, and s.lonely touches nothing.
  EXPECT_EQ(graph_neighbours_of_seeds({"s.a3", "s.zeta", "s.a2", "s.lonely"}, {"s.a2"}, {"s.a1", "s.hub"}, index),
            (std::vector<std::string>{"s.zeta"}));
  // Distance counts the tables on the path, both ends included: a seed is at 1 from itself and
  // s.a5 at 5. s.a6 would be 6, past the limit, until the nearer seed s.a4 brings it to 3.
  EXPECT_EQ(nearest_seed_distance({"s.a1"}, "s.a5", index), (SeedDistance{5, "s.a5"}));
  EXPECT_EQ(nearest_seed_distance({"s.a1"}, "s.a6", index), std::nullopt);
  EXPECT_EQ(nearest_seed_distance({"s.a1", "s.a4"}, "s.a6", index), (SeedDistance{3, "s.a6"}));
  EXPECT_EQ(nearest_seed_distance({"s.a1"}, "s.a1", index), (SeedDistance{1, "s.a1"}));
}

TEST(TableRoles, CombinedScores) {
  const TableScores semantic{{"s.b", 0.6F}, {"s.d", 0.5F}};
  const TableScores keyword{{"s.a", 88.0F}, {"s.b", 100.0F}, {"s.c", 40.0F}, {"s.d", 90.0F}, {"s.e", 80.0F}};
  const std::vector<ScoredTable> scores =
      combined_candidate_scores({"s.a", "s.b", "s.c", "s.d", "s.e", "s.f"}, semantic, keyword);
  // The semantic score is added as it is. A strong keyword score, here 88 and up, adds a flat
  // 0.55; a weaker one adds a quarter of its hundredth, so 80 gives 0.8 * 0.25 = 0.2.
  const std::vector<float> expected{0.55F, 0.6F + 0.55F, 0.4F * 0.25F, 0.5F + 0.55F, 0.8F * 0.25F, 0.0F};
  ASSERT_EQ(scores.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(scores[i].score, expected[i]) << i;
  EXPECT_FLOAT_EQ(scores[1].score, 1.15F);
  EXPECT_FLOAT_EQ(scores[3].score, 1.05F);
  EXPECT_FLOAT_EQ(scores[4].score, 0.2F);
}

TEST(TableRoles, Cosine) {
  const std::vector<float> q{1, 0, 0};
  const std::vector<float> same{2, 0, 0};
  const std::vector<float> zero{0, 0, 0};
  const std::vector<float> shorter{1, 0};
  const std::vector<float> diagonal{1, 1, 0};
  // The pairs hold pointers, so the vectors must outlive them. The zero vector and the one of
  // another length are skipped, and length doesn't matter to the score: {2, 0, 0} still gives 1.
  const std::vector<EmbeddingPair> pairs{{"a", &same}, {"b", &zero}, {"c", &shorter}, {"d", &diagonal}};
  const std::vector<ScoredTable> hits = cosine_candidates(q, pairs, 0.4F);
  ASSERT_EQ(hits.size(), 2U);
  EXPECT_EQ(hits[0].table, "a");
  EXPECT_FLOAT_EQ(hits[0].score, 1.0F);
  EXPECT_EQ(hits[1].table, "d");
  EXPECT_NEAR(hits[1].score, 1 / std::sqrt(2.0F), 1e-6);
}

TEST(TableRoles, Orderings) {
  std::vector<ScoredTable> scored{{"a", 0.5F}, {"b", 0.9F}, {"c", 0.5F}, {"d", 0.7F}};
  order_by_similarity_desc(scored);
  EXPECT_EQ(scored, (std::vector<ScoredTable>{{"b", 0.9F}, {"d", 0.7F}, {"a", 0.5F}, {"c", 0.5F}}));
  std::vector<SeedDistance> distances{{3, "b"}, {2, "z"}, {3, "a"}};
  order_by_path_distance(distances);
  EXPECT_EQ(distances, (std::vector<SeedDistance>{{2, "z"}, {3, "a"}, {3, "b"}}));
  std::vector<std::pair<std::string, std::uint64_t>> counts{{"b", 1}, {"a", 1}, {"c", 5}};
  order_by_count_desc(counts);
  EXPECT_EQ(counts, (std::vector<std::pair<std::string, std::uint64_t>>{{"c", 5}, {"a", 1}, {"b", 1}}));
}

TEST(OneHopNeighbours, Cases) {
  const SchemaRagIndex index = graph_index();
  EXPECT_TRUE(one_hop_neighbours(index, {"s.hub"}, {}, 0).empty());
  EXPECT_TRUE(one_hop_neighbours(index, {"s.lonely", "s.missing"}, {}, 6).empty());
  EXPECT_TRUE(one_hop_neighbours(SchemaRagIndex{}, {"s.hub"}, {}, 6).empty());
  // The bridge first (40), then the names related to "hub"... none are (3 bytes), then key order.
  EXPECT_EQ(one_hop_neighbours(index, {"s.hub"}, {}, 6),
            (std::vector<std::string>{"s.link", "s.hub_notes", "s.orders_hub", "s.zeta"}));
  // s.link is left out as a seed and s.zeta as excluded. That leaves s.hub_notes, s.orders_hub and
  // s.other, and the limit of 2 is applied after sorting.
  EXPECT_EQ(one_hop_neighbours(index, {"s.hub", "s.link"}, {"s.zeta"}, 2),
            (std::vector<std::string>{"s.hub_notes", "s.orders_hub"}));
  // a2 neighbours both seeds and is listed once; a5, two relations away, never.
  EXPECT_EQ(one_hop_neighbours(index, {"s.a1", "s.a3"}, {}, 6), (std::vector<std::string>{"s.a2", "s.a4"}));
  EXPECT_EQ(one_hop_neighbours(index, {"s.a1"}, {}, 6), (std::vector<std::string>{"s.a2"}));
}

}  // namespace
}  // namespace quorvel::ai::retrieval
