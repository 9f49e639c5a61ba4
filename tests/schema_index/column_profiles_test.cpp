/*
 * Follows table profiles from received JSON into the stored schema index, and on to the list of
 * tables still waiting for one. The fixture writes a small index for connection c1 into a
 * temporary folder; apply and clear change it through the shared SchemaIndexState, and the outcome
 * is read back through that state or as raw file text. PendingProfiles builds on the same fixture
 * to rank tables without a profile. The JSON, masking and limit checks stand apart and need no
 * index.
 */
#include "schema_index/column_profiles.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "pii/pii_session.hpp"
#include "schema_index/index_store.hpp"
#include "schema_index/pending_profiles.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::schema_index {
namespace column_profiles_test {

namespace fs = std::filesystem;

// The default type is one that can be pending for a profile; the ranking test passes other types
// to see them left out.
TableIndexEntry table_entry(const std::string& schema, const std::string& name, const std::string& type = "BASE TABLE") {
  TableIndexEntry entry{.table_type = type, .schema = schema, .name = name};
  entry.columns = {db::ColumnInfo{.name = "id", .data_type = "int4", .is_primary_key = true}};
  return entry;
}

TableProfile profile_of(const std::string& table, std::uint64_t rows) {
  return TableProfile{.table = table, .row_count = rows};
}

class ColumnProfiles : public ::testing::Test {
 protected:
  // Splits each key at its first dot into schema and name. A key without a dot would become both,
  // since npos + 1 wraps to 0. The fixed past stamp lets a test see whether a task renewed it.
  void write_index(std::initializer_list<std::string> keys) {
    SchemaRagIndex index{.connection_id = "c1", .indexed_at = "2020-01-01T00:00:00+00:00"};
    for (const std::string& key : keys) {
      const std::size_t dot = key.find('.');
      index.tables[key] = table_entry(key.substr(0, dot), key.substr(dot + 1));
    }
    save_schema_index(state, dir.path(), index);
  }
  fs::path file() const { return dir.path() / "schema-rag" / "c1" / "index.json"; }
  std::string file_text() const { return testing::read_file_text(file()); }
  // Reads through the same state as the tasks, whereas file_text goes straight to the disk.
  SharedIndex stored() { return load_schema_index(state, dir.path(), "c1"); }

  testing::TempDir dir;
  SchemaIndexState state;
};

// The reading and writing rules of a profile, one received JSON per row:
// what is written back, or the reader's message.
TEST(ProfileRecords, ReadAndWriteByTheirRules) {
  struct Case {
    std::string input;
    std::string written;  // empty: the read fails with `error`
    std::string error;
  };
  // Optional values given as null read like absent ones and are not written, but null is refused
  // for sampled and columns, which are not optional. Unknown keys are ignored. False flags of the
  // table are omitted while a domain's truncated is written even when false, and empty counts
  // vanish although columns stays as an empty list. Keys come out in a fixed order whatever the
  // input's order, and a rate of 1 is written as 1.0.
  const std::vector<Case> cases = {
      {R"({"table":"public.t"})", R"({"table":"public.t","columns":[]})", ""},
      {R"({"table":"t","sampled":false,"countsStale":true,"rowCount":0})",
       R"({"table":"t","rowCount":0,"countsStale":true,"columns":[]})", ""},
      {R"({"table":"t","rowCount":null,"measuredAt":null,"watermark":null,"extra":1})", R"({"table":"t","columns":[]})",
       ""},
      {R"({"table":"t","watermark":{"column":"id","value":"9"},"columns":[{"column":"c","nullRate":1,"domain":{"values":["a"],"counts":[]}}]})",
       R"({"table":"t","watermark":{"column":"id","value":"9"},"columns":[{"column":"c","nullRate":1.0,"domain":{"values":["a"],"truncated":false}}]})",
       ""},
      {R"({"table":"t","columns":[{"column":"c","min":"a","max":"z","avg":2.5,"distinctCount":3,"domain":{"values":["a","b"],"truncated":true,"counts":[2,1]}}]})",
       R"({"table":"t","columns":[{"column":"c","distinctCount":3,"min":"a","max":"z","avg":2.5,"domain":{"values":["a","b"],"truncated":true,"counts":[2,1]}}]})",
       ""},
      {R"({"table":"t","rowCount":1.5})", "", "invalid type"},
      {R"({"table":"t","columns":[{"column":"c","distinctCount":-1}]})", "", "invalid"},
      {R"({"table":"t","columns":[{"column":"c","min":5}]})", "", "invalid type"},
      {R"({"table":"t","sampled":null})", "", "invalid type"},
      {R"({"table":"t","columns":null})", "", "invalid type"},
      {R"({"rowCount":1})", "", "missing field `table`"},
      {R"({"table":"t","columns":[{"nullRate":0.5}]})", "", "missing field `column`"},
      {R"({"table":"t","watermark":{"column":"id"}})", "", "missing field `value`"},
      {R"({"table":"t","rowCount":1,"rowCount":2})", "", "duplicate field `rowCount`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.written.empty()) {
      try {
        core::read_json_text<TableProfile>(c.input);
        // Reached only when nothing was thrown; without it, input that should be refused but reads
        // would pass unnoticed.
        ADD_FAILURE() << "read";
      } catch (const core::JsonReadError& error) {
        // The expected text is only a fragment, so the reader may add detail such as a position
        // around it.
        EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
      }
      continue;
    }
    const TableProfile profile = core::read_json_text<TableProfile>(c.input);
    EXPECT_EQ(core::to_json_text(profile), c.written);
    // Reading the written form back must give an equal record, so each omitted key has to stand
    // for the value that was left out.
    EXPECT_EQ(core::read_json_text<TableProfile>(c.written), profile);
  }
}

TEST_F(ColumnProfiles, ApplyStoresKnownTablesExactlyAndTheLaterOfTwo) {
  write_index({"public.orders", "public.customers"});
  // Four profiles arrive but one is kept. public.nope is not in the index, public.Orders differs
  // in case and so names no table, and the second public.orders replaces the first, leaving a row
  // count of 4. customers stays without a profile, which makes the pending count 1.
  const SchemaIndexStatus status = apply_profiles_task(
      state, dir.path(), "c1",
      {profile_of("public.orders", 1), profile_of("public.nope", 2), profile_of("public.Orders", 3),
       profile_of("public.orders", 4)});
  const SharedIndex index = stored();
  ASSERT_TRUE(index);
  EXPECT_EQ(index->tables.at("public.orders").profile, profile_of("public.orders", 4));
  EXPECT_FALSE(index->tables.at("public.customers").profile);
  // Storing a profile renews the stamp that write_index had set.
  EXPECT_NE(index->indexed_at, "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(status.profiled_count, 1u);
  EXPECT_EQ(status.pending_profile_count, 1u);
}

TEST_F(ColumnProfiles, NothingToStoreWritesNothing) {
  write_index({"public.orders"});
  // A store renews the stamp, so unchanged text shows that neither the empty list nor the name in
  // the wrong case led to one.
  const std::string before = file_text();
  EXPECT_EQ(apply_profiles_task(state, dir.path(), "c1", {}).profiled_count, 0u);
  apply_profiles_task(state, dir.path(), "c1", {profile_of("public.Orders", 1)});
  clear_profiles_task(state, dir.path(), "c1", {});
  // One table is known but has no profile, the other is unknown; neither gives the clear anything
  // to remove.
  clear_profiles_task(state, dir.path(), "c1", {"public.orders", "public.nope"});
  EXPECT_EQ(file_text(), before);

  // A connection without an index gets a status that is not ready instead of an error, and neither
  // task creates a folder for it.
  const SchemaIndexStatus none = apply_profiles_task(state, dir.path(), "other", {profile_of("public.orders", 1)});
  EXPECT_FALSE(none.ready);
  clear_profiles_task(state, dir.path(), "other", {"public.orders"});
  EXPECT_FALSE(fs::exists(dir.path() / "schema-rag" / "other"));
}

TEST_F(ColumnProfiles, ClearRemovesTheProfileWithoutANewStamp) {
  write_index({"public.orders", "public.customers"});
  apply_profiles_task(state, dir.path(), "c1", {profile_of("public.orders", 1), profile_of("public.customers", 2)});
  // Taken after the apply, because that call renews the stamp itself; only the clear lies between
  // the two readings.
  const std::string stamp = stored()->indexed_at;
  clear_profiles_task(state, dir.path(), "c1", {"public.orders"});
  const SharedIndex index = stored();
  EXPECT_FALSE(index->tables.at("public.orders").profile);
  EXPECT_TRUE(index->tables.at("public.customers").profile);
  EXPECT_EQ(index->indexed_at, stamp);
}

// Masking registers what the profile sampled of an e-mail column, whether or
// not its table is indexed, and only for a masked connection.
TEST(ProfileMasking, EmailColumnValuesAreTrackedOnlyForAMaskedConnection) {
  // Four values can be tracked here: the minimum, the maximum and two domain values. The status
  // column offers a minimum and maximum too, so a total above 4 would mean that it was not left
  // out.
  ColumnProfile email{.column = "contact_email", .min = "a@x.io", .max = "z@x.io"};
  email.domain = ValueDomain{.values = {"ana@example.com", "bo@example.com"}};
  const ColumnProfile plain{.column = "status", .min = "aaa", .max = "zzz"};
  const std::vector<TableProfile> profiles{TableProfile{.table = "public.nowhere", .columns = {email, plain}}};

  pii::GuardedPiiSession session;
  pii::register_connection_privacy(session, "masked", pii::PrivacySettings{.mask_pii = true});
  // The connection that was never registered goes first, while the count is still zero; the 4 that
  // follows then comes from the masked one alone.
  pii_track_profile_values(session, "unmasked", profiles);
  EXPECT_EQ(pii::read_pii_stats(session).tracked_values, 0u);
  pii_track_profile_values(session, "masked", profiles);
  EXPECT_EQ(pii::read_pii_stats(session).tracked_values, 4u);
}

class PendingProfiles : public ColumnProfiles {
 protected:
  void write_entries(const std::vector<std::pair<std::string, TableIndexEntry>>& entries) {
    SchemaRagIndex index{.connection_id = "c1"};
    for (const auto& [key, entry] : entries) index.tables[key] = entry;
    save_schema_index(state, dir.path(), index);
  }
  // Returns the keys in the order of the task's ranking, rebuilt from each record's schema and
  // name. No names at all means no filter, while an empty list asks for nothing.
  std::vector<std::string> pending(std::size_t limit, const std::optional<std::vector<std::string>>& names) {
    std::vector<std::string> keys;
    for (const TableMetadata& table : pending_profiles_task(state, dir.path(), "c1", limit, names)) {
      keys.push_back(table.schema + "." + table.name);
    }
    return keys;
  }
};

TableIndexEntry kind_entry(const std::string& name, const std::string& kind, std::size_t foreign_keys) {
  TableIndexEntry entry = table_entry("s", name);
  // An empty kind leaves the enrichment out altogether, which ranks differently from a kind that
  // is present but not favoured.
  if (!kind.empty()) entry.enrichment = TableEnrichment{.description = "d", .entity_kind = kind};
  // The added keys are default-constructed, as only their number matters to the ranking.
  entry.foreign_keys.resize(foreign_keys);
  return entry;
}

TEST_F(PendingProfiles, RankByKindThenForeignKeysThenKeyBytes) {
  // With this kind and five foreign keys it would rank high, so its absence from the results is
  // due to the profile alone.
  TableIndexEntry profiled = kind_entry("p", "transaction", 5);
  profiled.profile = TableProfile{.table = "s.p"};
  write_entries({{"s.a", kind_entry("a", "event", 0)},
                 {"s.b", kind_entry("b", "transaction", 0)},
                 {"s.c", kind_entry("c", "", 3)},
                 {"s.d", kind_entry("d", "customer", 9)},
                 {"s.e", kind_entry("e", "Event", 0)},
                 {"s.B", kind_entry("B", "", 3)},
                 {"s.p", profiled},
                 {"s.v", table_entry("s", "v", "MATERIALIZED VIEW")},
                 {"s.f", table_entry("s", "f", "FUNCTION")}});
  // Kind is weighed first: transaction, then event, then tables with no kind. That is why s.d, a
  // customer with nine foreign keys, still follows s.B and s.c with three. Those two tie, and the
  // byte order of their keys puts the capital first. "Event" does not count as "event", so s.e
  // comes last. The materialized view and the function never appear.
  EXPECT_EQ(pending(25, std::nullopt), (std::vector<std::string>{"s.b", "s.a", "s.B", "s.c", "s.d", "s.e"}));
  EXPECT_EQ(pending(2, std::nullopt), (std::vector<std::string>{"s.b", "s.a"}));
  EXPECT_EQ(pending(25, std::vector<std::string>{}), std::vector<std::string>{});
  // Names match without regard to case, with or without the schema, but blanks are not trimmed, so
  // " s.c" finds nothing. Naming s.v does not make a materialized view eligible. The result
  // follows the ranking, not the order of the request.
  EXPECT_EQ(pending(25, std::vector<std::string>{"S.A", "D", " s.c", "s.v"}), (std::vector<std::string>{"s.a", "s.d"}));
  EXPECT_TRUE(pending_profiles_task(state, dir.path(), "none", 25, std::nullopt).empty());
}

TEST(PendingProfileLimit, DefaultsAndBounds) {
  EXPECT_EQ(pending_profile_limit(std::nullopt), 25u);
  // Zero is raised to the lower bound of 1 and does not fall back to the default of 25.
  EXPECT_EQ(pending_profile_limit(0), 1u);
  EXPECT_EQ(pending_profile_limit(7), 7u);
  EXPECT_EQ(pending_profile_limit(1000), 200u);
}

// The list carries the table's structure with the keys of the catalog
// records and never a definition.
TEST(PendingProfileList, WritesTheCatalogRecords) {
  TableIndexEntry entry = table_entry("public", "orders");
  entry.foreign_keys = {db::ForeignKeyInfo{.name = "fk", .columns = {"c"}, .referenced_table = "t"}};
  entry.indexes = {db::IndexInfo{.name = "i", .columns = {"id"}, .is_unique = true}};
  // Unlike the profile writer, this one writes absent optional values as null, as with
  // defaultValue and onDelete, and keeps empty lists and false flags.
  EXPECT_EQ(write_table_metadata_list({table_metadata_from_entry(entry)}),
            R"([{"schema":"public","name":"orders","tableType":"BASE TABLE","columns":[{"name":"id","dataType":"int4",)"
            R"("isNullable":false,"isPrimaryKey":true,"isAutoIncrement":false,"defaultValue":null}],"foreignKeys":[{"name":"fk",)"
            R"("columns":["c"],"referencedSchema":"","referencedTable":"t","referencedColumns":[],"onDelete":null,)"
            R"("onUpdate":null}],"indexes":[{"name":"i","columns":["id"],"isUnique":true,"isConstraint":false,"columnLengths":[]}]}])");
  EXPECT_EQ(write_table_metadata_list({}), "[]");
}

}  // namespace column_profiles_test
}  // namespace quorvel::schema_index
