#include "db/ddl/index_foreign_key_statements.hpp"

#include <gtest/gtest.h>

namespace quorvel::db::ddl {
namespace {

using D = DdlDialect;

const ForeignKeyDefinition kOrderCustomer{.name = "fk_c",
                                          .columns = {"customer_id", "region"},
                                          .referenced_table = "customers",
                                          .referenced_columns = {"id", "region"},
                                          .on_delete = " cascade ",
                                          .on_update = "No Action"};

TEST(ForeignKeyStatements, AddAndDropPerDialect) {
  struct Case {
    D dialect;
    std::string_view add;
    std::string_view drop;
  };
  for (const Case& c : std::initializer_list<Case>{
           {D::kPostgres,
            R"(ALTER TABLE "s"."o" ADD CONSTRAINT "fk_c" FOREIGN KEY ("customer_id", "region") REFERENCES "s"."customers" ("id", "region") ON DELETE CASCADE;)",
            R"(ALTER TABLE "s"."o" DROP CONSTRAINT "fk_c";)"},
           {D::kMySql,
            "ALTER TABLE `s`.`o` ADD CONSTRAINT `fk_c` FOREIGN KEY (`customer_id`, `region`) REFERENCES "
            "`s`.`customers` (`id`, `region`) ON DELETE CASCADE;",
            "ALTER TABLE `s`.`o` DROP FOREIGN KEY `fk_c`;"},
           {D::kOracle,
            R"(ALTER TABLE "s"."o" ADD CONSTRAINT "fk_c" FOREIGN KEY ("customer_id", "region") REFERENCES "s"."customers" ("id", "region") ON DELETE CASCADE;)",
            R"(ALTER TABLE "s"."o" DROP CONSTRAINT "fk_c";)"},
           {D::kSqlServer,
            "ALTER TABLE [s].[o] ADD CONSTRAINT [fk_c] FOREIGN KEY ([customer_id], [region]) REFERENCES "
            "[s].[customers] ([id], [region]) ON DELETE CASCADE;",
            "ALTER TABLE [s].[o] DROP CONSTRAINT [fk_c];"},
           {D::kSqlite,
            "-- SQLite cannot add a foreign key to o after it was created. Recreate the table with the REFERENCES "
            "clause.",
            "-- SQLite cannot drop the foreign key fk_c from o. Recreate the table without it."},
       }) {
    SCOPED_TRACE(c.add);
    EXPECT_EQ(build_add_foreign_key_statements(c.dialect, "s", "o", kOrderCustomer), c.add);
    EXPECT_EQ(build_drop_foreign_key_statements(c.dialect, "s", "o", "fk_c"), c.drop);
  }
  ForeignKeyDefinition unnamed = kOrderCustomer;
  unnamed.name = " ";
  unnamed.referenced_schema = "crm";
  unnamed.on_delete = "DROP TABLE x";
  unnamed.on_update = "set null";
  EXPECT_EQ(build_add_foreign_key_statements(D::kSqlServer, "s", "o", unnamed),
            "ALTER TABLE [s].[o] ADD FOREIGN KEY ([customer_id], [region]) REFERENCES [crm].[customers] ([id], "
            "[region]) ON UPDATE SET NULL;");
  EXPECT_EQ(build_drop_foreign_key_statements(D::kSqlite, "", "a\nb", "k\r1"),
            "-- SQLite cannot drop the foreign key k 1 from a b. Recreate the table without it.");
}

TEST(IndexStatements, CreateAndDropPerDialect) {
  const IndexDefinition plain{.name = "ix", .columns = {"a", "b"}, .column_lengths = {10, std::nullopt}};
  const IndexDefinition unique_constraint{.name = "uq", .columns = {"a"}, .is_unique = true, .is_constraint = true};
  struct Case {
    D dialect;
    std::string_view create;
    std::string_view drop_plain;
    std::string_view drop_constraint;
  };
  for (const Case& c : std::initializer_list<Case>{
           {D::kPostgres, R"(CREATE INDEX "ix" ON "s"."t" ("a", "b");)", R"(DROP INDEX "s"."ix";)",
            R"(ALTER TABLE "s"."t" DROP CONSTRAINT "uq";)"},
           {D::kMySql, "CREATE INDEX `ix` ON `s`.`t` (`a`(10), `b`);", "DROP INDEX `ix` ON `s`.`t`;",
            "DROP INDEX `uq` ON `s`.`t`;"},
           {D::kOracle, R"(CREATE INDEX "ix" ON "s"."t" ("a", "b");)", R"(DROP INDEX "s"."ix";)",
            R"(ALTER TABLE "s"."t" DROP CONSTRAINT "uq";)"},
           {D::kSqlServer, "CREATE INDEX [ix] ON [s].[t] ([a], [b]);", "DROP INDEX [ix] ON [s].[t];",
            "ALTER TABLE [s].[t] DROP CONSTRAINT [uq];"},
           {D::kSqlite, R"(CREATE INDEX "ix" ON "t" ("a", "b");)", R"(DROP INDEX "ix";)", R"(DROP INDEX "uq";)"},
       }) {
    SCOPED_TRACE(c.create);
    EXPECT_EQ(build_create_index_statement(c.dialect, "s", "t", plain), c.create);
    EXPECT_EQ(build_drop_index_statement(c.dialect, "s", "t", plain), c.drop_plain);
    EXPECT_EQ(build_drop_index_statement(c.dialect, "s", "t", unique_constraint), c.drop_constraint);
  }
  EXPECT_EQ(build_create_index_statement(D::kMySql, "s", "t",
                                         IndexDefinition{.name = "u", .columns = {"a"}, .is_unique = true,
                                                         .column_lengths = {0}}),
            "CREATE UNIQUE INDEX `u` ON `s`.`t` (`a`);");
}

TEST(IndexAndForeignKeyChanges, DropsThenAddsInStepOrder) {
  const ForeignKeyDefinition fk{.name = "fk_a", .columns = {"a"}, .referenced_table = "p", .referenced_columns = {"id"}};
  ForeignKeyDefinition retargeted = fk;
  retargeted.referenced_table = "q";
  const IndexDefinition ix{.name = "ix_b", .columns = {"b"}};
  const IndexDefinition fk_index{.name = "FK_A", .columns = {"a"}};
  const IndexDefinition renamed{.name = "ix_c", .original_name = "ix_b", .columns = {"b"}};
  const IndexDefinition added{.name = "ix_new", .columns = {"c"}};
  EXPECT_EQ(build_index_and_foreign_key_changes(D::kPostgres, "s", "t", {fk}, {retargeted}, {ix, fk_index},
                                                {renamed, fk_index, added, IndexDefinition{.name = "ix_empty"}}),
            (std::vector<std::string>{
                R"(ALTER TABLE "s"."t" DROP CONSTRAINT "fk_a";)",
                R"(DROP INDEX "s"."ix_b";)",
                R"(ALTER TABLE "s"."t" ADD CONSTRAINT "fk_a" FOREIGN KEY ("a") REFERENCES "s"."q" ("id");)",
                R"(CREATE INDEX "ix_c" ON "s"."t" ("b");)",
                R"(CREATE INDEX "ix_new" ON "s"."t" ("c");)",
            }));

  // Equal lists up to letter case, an empty referenced schema and default
  // actions give nothing; an index whose name changes case is recreated.
  ForeignKeyDefinition same_fk{.name = "FK_A", .columns = {"A"}, .referenced_schema = "S", .referenced_table = "P",
                               .referenced_columns = {"ID"}, .on_delete = "RESTRICT"};
  same_fk.original_name = "fk_a";
  EXPECT_EQ(build_index_and_foreign_key_changes(D::kMySql, "s", "t", {fk}, {same_fk}, {ix}, {ix}),
            std::vector<std::string>{});
  EXPECT_EQ(build_index_and_foreign_key_changes(D::kMySql, "s", "t", {}, {}, {ix},
                                                {IndexDefinition{.name = "IX_B", .original_name = "ix_b",
                                                                 .columns = {"b"}}}),
            (std::vector<std::string>{"DROP INDEX `ix_b` ON `s`.`t`;", "CREATE INDEX `IX_B` ON `s`.`t` (`b`);"}));
  // An incomplete replacement key is dropped and not added again.
  ForeignKeyDefinition incomplete = fk;
  incomplete.referenced_columns.clear();
  EXPECT_EQ(build_index_and_foreign_key_changes(D::kSqlServer, "dbo", "t", {fk}, {incomplete}, {}, {}),
            std::vector<std::string>{"ALTER TABLE [dbo].[t] DROP CONSTRAINT [fk_a];"});
  // SQLite: a new key is a refusal line, a new index a working statement.
  EXPECT_EQ(build_index_and_foreign_key_changes(D::kSqlite, "", "t", {}, {fk}, {}, {added}),
            (std::vector<std::string>{"-- SQLite cannot add a foreign key to t after it was created. Recreate the "
                                      "table with the REFERENCES clause.",
                                      R"(CREATE INDEX "ix_new" ON "t" ("c");)"}));
}

}  // namespace
}  // namespace quorvel::db::ddl
